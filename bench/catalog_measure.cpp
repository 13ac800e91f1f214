// The catalog at library scale: fills a catalog with generated rows (realistic words, UCS categories
// and facts; nothing is analysed), then searches it as a user types and prints the latencies.
//
//   catalog_measure sqlite|postgres [--rows N] [--queries Q] [--catalog PATH|URL] [--reuse] [--hold]
//   catalog_measure serve K
//
// sqlite makes a catalog file in a temporary folder (or at --catalog); postgres starts a throw-away
// server as the tests do (or uses the postgresql:// address given). With --reuse the catalog given
// is searched as it is, without adding rows. Each query is "word1 word2" with the last word one letter
// short, as typed; then the same with that letter added ("one more letter"), and, separately, the
// first word and one letter of the second, the broadest prefix a user types. Every query asks for the
// first 50 rows by relevance, through the same Catalog::search the search window uses. Printed:
// rows per second while filling, and for each kind of query the wall time (p50 / p95 / max) and this
// thread's CPU time (p50 / p95) in ms, with the machine's load average. With --hold the
// catalog (and the server) stay until a line is read from standard input, for a look with psql or sqlite3.
//
// serve starts a throw-away server for scripts (bench/catalog_index.sh), prints the addresses of K new
// empty databases on it, one a line, and stops it when standard input ends.

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalog/PostgresCatalog.h"
#include "catalog/SqliteCatalog.h"
#include "naming/UcsList.h"
#include "support/PostgresServer.h"

using namespace quorvel;
using namespace quorvel::catalog;
using Clock = std::chrono::steady_clock;

namespace {

// Words sound librarians put into descriptions and keywords, beside the UCS subcategory words.
const char* const soundWords[] = {
    "wood", "wooden", "metal", "metallic", "glass", "plastic", "stone", "concrete", "gravel", "dirt", "mud", "water",
    "door", "window", "gate", "hinge", "handle", "latch", "lock", "key", "drawer", "cabinet", "chair", "table",
    "creak", "squeak", "slam", "knock", "bang", "thud", "hit", "impact", "scrape", "drag", "roll", "rattle", "clank",
    "click", "clunk", "whoosh", "swish", "swoosh", "hum", "buzz", "drone", "rumble", "hiss", "crackle", "pop",
    "splash", "drip", "pour", "bubble", "flow", "gush", "spray", "trickle", "wave", "surf", "rain", "thunder",
    "wind", "gust", "howl", "breeze", "storm", "forest", "birds", "crickets", "insects", "night", "morning",
    "city", "traffic", "street", "car", "truck", "bus", "train", "plane", "jet", "helicopter", "engine", "motor",
    "idle", "rev", "pass", "by", "approach", "away", "start", "stop", "brake", "horn", "siren", "alarm", "bell",
    "footsteps", "walk", "run", "jump", "fall", "body", "cloth", "rustle", "leather", "paper", "crumple", "tear",
    "fire", "burn", "flame", "explosion", "debris", "gun", "shot", "reload", "shell", "laser", "magic", "spell",
    "crowd", "cheer", "applause", "laugh", "voice", "murmur", "walla", "room", "tone", "interior", "exterior",
    "distant", "close", "heavy", "light", "small", "large", "big", "soft", "hard", "fast", "slow", "long", "short",
    "loud", "quiet", "deep", "high", "low", "bright", "dark", "old", "new", "rusty", "squeaky", "hollow", "dry",
    "wet", "single", "multiple", "series", "loop", "sweep", "rise", "fall", "stinger", "riser", "boom", "sub",
    "kitchen", "bathroom", "office", "factory", "warehouse", "church", "hall", "cave", "tunnel", "garage", "barn",
};
const char* const originators[] = {"Field Rec", "Studio A", "Boom Crew", "Sound Lab", "Foley Stage", "Location"};

// Zipf-like: word i is picked with weight 1 / (i + 10), so a few words are common and most are rare,
// as in a real library.
class Vocabulary {
public:
    explicit Vocabulary(std::vector<std::string> words) : words(std::move(words)) {
        double sum = 0;
        for (std::size_t i = 0; i < this->words.size(); ++i) cumulative.push_back(sum += 1.0 / double(i + 10));
    }
    // A word among the first `among` (all when 0).
    const std::string& pick(std::mt19937_64& rng, std::size_t among = 0) const {
        const double top = among ? cumulative[std::min(among, cumulative.size()) - 1] : cumulative.back();
        const double x = std::uniform_real_distribution<double>(0, top)(rng);
        const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin();
        return words[std::size_t(std::min<std::ptrdiff_t>(at, std::ptrdiff_t(words.size()) - 1))];
    }
    const std::vector<std::string> words;

private:
    std::vector<double> cumulative;
};

// The real words (sound words and UCS subcategory words) come first; users type these.
std::size_t commonWords = 0;

Vocabulary makeVocabulary() {
    std::vector<std::string> words(std::begin(soundWords), std::end(soundWords));
    for (const auto& e : UcsList::shipped().entries()) {
        // Subcategory words ("CREAK", "METAL & WOOD" → creak, metal, wood).
        std::string w;
        for (const char c : e.subcategory + " ") {
            if (std::isalpha(static_cast<unsigned char>(c))) w += char(std::tolower(static_cast<unsigned char>(c)));
            else if (!w.empty()) {
                if (w.size() > 2 && std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
                w.clear();
            }
        }
    }
    commonWords = words.size();
    std::mt19937_64 rng(7);
    std::shuffle(words.begin() + std::ptrdiff_t(std::size(soundWords)), words.end(), rng);
    // The long tail a real library has (places, props, mic and vehicle names, takes), as made-up words
    // of two to four syllables; rare, so most of a row's words still come from the common ones above.
    const char* const onsets[] = {"b", "br", "c", "ch", "d", "f", "g", "gr", "h", "k", "l", "m", "n", "p", "r", "s", "sh", "st", "t", "tr", "v", "w", "z"};
    const char* const vowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "oo"};
    while (words.size() < commonWords + 20'000) {
        std::string w;
        for (int k = 2 + int(rng() % 3); k > 0; --k) w += std::string(onsets[rng() % std::size(onsets)]) + vowels[rng() % std::size(vowels)];
        if (std::find(words.end() - std::min<std::ptrdiff_t>(50, std::ptrdiff_t(words.size())), words.end(), w) == words.end()) words.push_back(w);
    }
    return Vocabulary(std::move(words));
}

CatalogRow makeRow(int64_t n, const Vocabulary& vocabulary, std::mt19937_64& rng) {
    const auto& ucs = UcsList::shipped().entries();
    const auto& e = ucs[std::size_t(rng() % ucs.size())];
    const auto words = [&](int low, int high) {
        std::vector<std::string> out;
        for (int i = 0, k = low + int(rng() % unsigned(high - low + 1)); i < k; ++i) out.push_back(vocabulary.pick(rng));
        return out;
    };
    CatalogRow r;
    std::string title;
    for (const std::string& w : words(2, 3)) title += "_" + w;
    r.name = e.catId + title + "_" + std::to_string(n % 100) + ".wav";
    r.path = "/library/" + e.category + "/" + e.subcategory + "/" + std::to_string(n / 1000) + "/" + r.name;
    r.identity = {int64_t(100'000 + rng() % 50'000'000), 1'700'000'000'000'000'000 + n, 1, uint64_t(n + 1)};
    r.level = IndexLevel::full;
    r.format = "WAV";
    r.durationSec = std::exp(std::normal_distribution<double>(1.5, 1.2)(rng));
    const int64_t channelChoices[] = {1, 1, 2, 2, 2, 4, 6};
    r.channels = channelChoices[rng() % std::size(channelChoices)];
    r.sampleRate = rng() % 4 ? 48000 : 96000;
    r.bitDepth = 24;
    std::string description;
    for (const std::string& w : words(4, 12)) description += (description.empty() ? "" : " ") + w;
    r.description = description;
    r.originator = originators[rng() % std::size(originators)];
    r.ucsCategory = e.category;
    r.ucsSubcategory = e.subcategory;
    r.ucsCatId = e.catId;
    r.rating = rng() % 5 ? "good" : "needs_polishing";
    r.keywords = words(2, 6);
    if (rng() % 4 == 0) r.trackNames = {"Boom", "Lav"};
    r.integratedLufs = std::normal_distribution<double>(-24, 6)(rng);
    r.lra = std::uniform_real_distribution<double>(1, 15)(rng);
    r.truePeakDb = std::uniform_real_distribution<double>(-12, -0.1)(rng);
    r.verdict = *r.rating;
    char hash[33];
    std::snprintf(hash, sizeof hash, "%016llx%016llx", (unsigned long long)rng(), (unsigned long long)rng());
    r.audioHash = hash;
    return r;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of this thread: what a query costs SQLite (it runs in this process) whatever else the
// machine runs; a PostgreSQL query's work is the server's, so there only the wall time means much.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Figures {
    std::vector<double> ms, cpuMs;
    std::size_t rows = 0;
    void print(const char* what) {
        const auto at = [](std::vector<double> v, double q) {
            std::sort(v.begin(), v.end());
            return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
        };
        std::printf("  %-34s wall p50 %7.2f  p95 %7.2f  max %7.2f ms   cpu p50 %7.2f  p95 %7.2f ms   (%zu queries, %.1f rows each)\n",
                    what, at(ms, 0.5), at(ms, 0.95), at(ms, 1), at(cpuMs, 0.5), at(cpuMs, 0.95), ms.size(),
                    double(rows) / double(ms.size()));
    }
};

int usage() {
    std::fprintf(stderr, "usage: catalog_measure sqlite|postgres [--rows N] [--queries Q] [--catalog PATH|URL] [--reuse] [--hold]\n"
                         "       catalog_measure serve K\n");
    return 2;
}

} // namespace

int serve(int databases) {
    test::PostgresServer server;
    if (!server.started()) {
        std::fprintf(stderr, "the PostgreSQL server did not start:\n%s\n", server.log().c_str());
        return 1;
    }
    for (int i = 0; i < databases; ++i) std::printf("%s\n", server.newDatabase().c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string backend = argv[1];
    if (backend == "serve" && argc == 3) return serve(std::max(1, std::atoi(argv[2])));
    if (backend != "sqlite" && backend != "postgres") return usage();
    int64_t rows = 1'000'000, queries = 200;
    std::string where;
    bool reuse = false, hold = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) rows = std::atoll(argv[++i]);
        else if (a == "--queries" && i + 1 < argc) queries = std::atoll(argv[++i]);
        else if (a == "--catalog" && i + 1 < argc) where = argv[++i];
        else if (a == "--reuse") reuse = true;
        else if (a == "--hold") hold = true;
        else return usage();
    }

    std::unique_ptr<test::PostgresServer> server;
    std::filesystem::path temporary;
    if (where.empty()) {
        if (backend == "postgres") {
            server = std::make_unique<test::PostgresServer>();
            if (!server->started()) {
                std::fprintf(stderr, "the PostgreSQL server did not start:\n%s\n", server->log().c_str());
                return 1;
            }
            where = server->newDatabase();
        } else {
            temporary = std::filesystem::temp_directory_path() / ("quorvel-catalog-" + std::to_string(::getpid()));
            std::filesystem::create_directories(temporary);
            where = (temporary / "catalog.db").string();
        }
    }
    auto opened = backend == "postgres" ? openPostgresCatalog(where) : openSqliteCatalog(where);
    if (auto* why = std::get_if<std::string>(&opened)) {
        std::fprintf(stderr, "%s\n", why->c_str());
        return 1;
    }
    Catalog& catalog = *std::get<std::unique_ptr<Catalog>>(opened);
    const Vocabulary vocabulary = makeVocabulary();
    std::printf("%s catalog, %lld rows, %zu words\n", backend.c_str(), (long long)rows, vocabulary.words.size());

    std::string error;
    if (!reuse) {
        std::mt19937_64 rng(1);
        const auto start = Clock::now();
        constexpr int64_t batchRows = 5000;
        for (int64_t n = 0; n < rows;) {
            Batch batch;
            for (int64_t k = 0; k < batchRows && n < rows; ++k, ++n) batch.upserts.push_back(makeRow(n, vocabulary, rng));
            if (!catalog.apply(batch, &error)) {
                std::fprintf(stderr, "storing rows failed: %s\n", error.c_str());
                return 1;
            }
            if (n % 100'000 == 0) std::fprintf(stderr, "  %lld rows…\n", (long long)n);
        }
        const double s = msSince(start) / 1000;
        std::printf("  filled in %.1f s: %.0f rows/s\n", s, double(rows) / s);
    }

    // Queries of real words at the rows' frequencies: common words are asked for often.
    std::mt19937_64 rng(2);
    struct Typed {
        std::string shortOne, full, firstLetter;
    };
    std::vector<Typed> typed;
    while (int64_t(typed.size()) < queries) {
        const std::string& a = vocabulary.pick(rng, commonWords);
        const std::string& b = vocabulary.pick(rng, commonWords);
        if (a == b || b.size() < 4) continue;
        typed.push_back({a + " " + b.substr(0, b.size() - 1), a + " " + b, a + " " + b.substr(0, 1)});
    }
    const auto timed = [&](const std::string& text, Figures& into) {
        SearchRequest request;
        request.text = text;
        request.limit = 50;
        const auto t = Clock::now();
        const double cpu = threadCpuMs();
        const auto found = catalog.search(request, &error);
        into.cpuMs.push_back(threadCpuMs() - cpu);
        into.ms.push_back(msSince(t));
        if (!found) {
            std::fprintf(stderr, "search failed: %s\n", error.c_str());
            std::exit(1);
        }
        into.rows += found->size();
    };
    Figures warm, twoWords, oneMore, oneLetter;
    for (std::size_t i = 0; i < std::min<std::size_t>(20, typed.size()); ++i) timed(typed[i].full, warm);
    for (const Typed& t : typed) {
        timed(t.shortOne, twoWords);
        timed(t.full, oneMore);
    }
    for (const Typed& t : typed) timed(t.firstLetter, oneLetter);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("  (load average while searching: %.2f %.2f %.2f)\n", load[0], load[1], load[2]);
    twoWords.print("two words, the last one letter short");
    oneMore.print("one more letter");
    oneLetter.print("first word and one letter");

    if (hold) {
        std::printf("catalog at %s; press Enter to end\n", where.c_str());
        std::fflush(stdout);
        std::getchar();
    }
    if (!temporary.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporary, ec);
    }
    return 0;
}
