// `quorvel spectrogram FILE --width W --height H --out PREFIX`

#include <ostream>

#include "analysis/SpectrogramRenderer.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/PngWriter.h"
#include "platform/AudioFile.h"

namespace quorvel::cli {

namespace {

constexpr int kFftSize = 2048;
constexpr int kMaxSide = 8192; // keeps the raster and the column spectra within a few hundred MB

} // namespace

int spectrogramCommand(const Args& args, std::ostream& out, std::ostream& err) {
    const char* usage = "Usage: quorvel spectrogram FILE --width W --height H --out PREFIX\n";
    std::string file, prefix;
    int width = 0, height = 0;
    ArgWalk walk(args);
    while (walk.next()) {
        const std::string& a = walk.arg();
        std::optional<std::string> value;
        const char* side = walk.option("--width", value)    ? "--width"
                           : walk.option("--height", value) ? "--height"
                                                            : nullptr;
        const bool isOut = !side && walk.option("--out", value);
        if ((side || isOut) && !value) {
            err << "quorvel spectrogram: " << a << " needs a value\n" << usage;
            return 2;
        }
        if (side) {
            const auto n = wholeNumber(*value, 1, kMaxSide);
            if (!n) {
                err << "quorvel spectrogram: " << side << " needs a number from 1 to " << kMaxSide << "\n";
                return 2;
            }
            (side == std::string_view("--width") ? width : height) = int(*n);
        } else if (isOut) {
            prefix = *value;
        } else if (a.starts_with("--")) {
            err << "quorvel spectrogram: unknown option " << a.substr(0, a.find('=')) << "\n" << usage;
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
