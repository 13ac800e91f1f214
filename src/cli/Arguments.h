#pragma once
// What the verbs' argument loops share: options with a value ("--name VALUE", and "--name=VALUE"
// for the verbs that take that form), the words after "--", and one reading of numbers and times.
//
// A verb walks its arguments in order and answers each one, so that the first problem in the
// command line is the one reported, in the verb's own words:
//
//     ArgWalk walk(args);
//     while (walk.next()) {
//         std::optional<std::string> value;
//         if (walk.is("--json")) json = true;
//         else if (walk.option("--jobs", value)) { ... value, or nothing when the arguments ended ... }
//         else if (walk.endOfOptions(files)) break;
//         else if (walk.arg().starts_with("--")) { unknown option }
//         else files.push_back(walk.arg());
//     }

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

class ArgWalk {
public:
    // With equalsForm, "--name=VALUE" is option name with VALUE as well.
    explicit ArgWalk(const std::vector<std::string>& args, bool equalsForm = true)
        : args(args), equalsForm(equalsForm) {}

    // Steps to the next argument; false after the last.
    bool next() { return ++at < args.size(); }
    const std::string& arg() const { return args[at]; }
    bool is(std::string_view flag) const { return arg() == flag; }

    // True when the current argument is option name. Its value goes into value: the rest after "="
    // or the next argument (which is then stepped past), or nothing when the arguments end first.
    bool option(std::string_view name, std::optional<std::string>& value) {
        const std::string& a = arg();
        if (equalsForm && a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
            value = a.substr(name.size() + 1);
            return true;
        }
        if (a != name) return false;
        value = at + 1 < args.size() ? std::optional(args[++at]) : std::nullopt;
        return true;
    }

    // True at "--": the arguments after it are appended to words as they are, and the walk ends.
    bool endOfOptions(std::vector<std::string>& words) {
        if (arg() != "--") return false;
        words.insert(words.end(), args.begin() + long(at) + 1, args.end());
        at = args.size();
        return true;
    }

private:
    const std::vector<std::string>& args;
    bool equalsForm;
    size_t at = size_t(-1);
};

// A whole number, written in decimal with an optional sign and nothing around it; nothing for any
// other text and for a number outside [low, high].
std::optional<long long> wholeNumber(std::string_view text, long long low, long long high);

// A finite real number ("2", "-0.5", "1e3") with nothing around it, read the same whatever the
// locale; nothing for any other text. Times on the command line are seconds in this form.
std::optional<double> realNumber(std::string_view text);

} // namespace quorvel::cli
