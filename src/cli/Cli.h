#pragma once
// The command-line verbs of the quorvel binary.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

// True when argv[1] names a command-line verb (as opposed to a file to show in the bubble).
bool isVerb(std::string_view word);

// Runs the verb in args[0] with its arguments; returns the process exit code
// (0 success, 1 failure of the work, 2 usage error).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void printUsage(std::ostream& out);

} // namespace quorvel::cli
