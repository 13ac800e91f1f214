// `quorvel spectrogram FILE --width W --height H --out PREFIX`

#include <charconv>
#include <ostream>

#include "analysis/SpectrogramRenderer.h"
#include "cli/Commands.h"
#include "cli/PngWriter.h"
#include "platform/AudioFile.h"

namespace quorvel::cli {

namespace {

constexpr int kFftSize = 2048;
constexpr int kMaxSide = 8192; // keeps the raster and the column spectra within a few hundred MB

bool parseSide(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && value >= 1 && value <= kMaxSide;
}

} // namespace

int spectrogramCommand(const Args& args, std::ostream& out, std::ostream& err) {
    const char* usage = "Usage: quorvel spectrogram FILE --width W --height H --out PREFIX\n";
    std::string file, prefix;
    int width = 0, height = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i], value;
        const bool takesValue = a == "--width" || a == "--height" || a == "--out";
        if (!takesValue) {
            if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
            }
        } else {
            if (i + 1 >= args.size()) {
                err << "quorvel spectrogram: " << a << " needs a value\n" << usage;
                return 2;
            }
            value = args[++i];
        }
        if (a == "--width" || a == "--height") {
            if (!parseSide(value, a == "--width" ? width : height)) {
                err << "quorvel spectrogram: " << a << " needs a number from 1 to " << kMaxSide << "\n";
                return 2;
            }
        } else if (a == "--out") {
            prefix = value;
        } else if (a.starts_with("--")) {
            err << "quorvel spectrogram: unknown option " << a << "\n" << usage;
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            err << "quorvel spectrogram: one FILE only\n" << usage;
            return 2;
        }
    }
    if (file.empty() || prefix.empty() || width < 1 || height < 1) {
        err << usage;
        return 2;
    }

    if (auto why = unreadableReason(file); !why.empty()) {
        reportFileProblem(err, "spectrogram", file, why);
        return 1;
    }
    // Each image is written as soon as it is drawn, so memory holds one channel's image at a time.
    std::string writeFailure;
    const bool rendered = SpectrogramRenderer::renderEach(
        file, width, height, kFftSize, [] { return false; }, [&](SpectrogramImage&& img) {
            const std::string path = prefix + "-" + std::to_string(img.channel + 1) + ".png";
            std::string why;
            if (!writePng(path, img.width, img.height, img.rgba, &why)) {
                writeFailure = "cannot write " + path + ": " + why;
                return false;
            }
            out << path << "\n";
            return true;
        });
    if (!writeFailure.empty()) {
        err << "quorvel spectrogram: " << writeFailure << "\n";
        return 1;
    }
    if (!rendered) {
        std::string why;
        auto reader = AudioFileReader::open(file, &why);
        if (!reader) why = "not a readable audio file" + (why.empty() ? std::string() : " (" + why + ")");
        else if (reader->length() <= kFftSize) why = "too short for a spectrogram (2048 frames or fewer)";
        else why = "the audio could not be read to the end";
        reportFileProblem(err, "spectrogram", file, why);
        return 1;
    }
    return 0;
}

} // namespace quorvel::cli
