// `quorvel spectrogram FILE --width W --height H --out PREFIX`

#include <future>
#include <memory>
#include <ostream>
#include <system_error>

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
    // Each image is written as soon as it is drawn, on a thread of its own while the next channels are
    // drawn, so memory holds the image being written and the channels in progress. One write at a time,
    // in channel order; a failed write stops the rendering.
    std::string writeFailure;
    std::future<std::string> writing; // the failure of the write in progress, empty on success
    std::string writingPath;
    auto finishWrite = [&] {
        if (!writing.valid()) return writeFailure.empty();
        if (std::string why = writing.get(); !why.empty()) writeFailure = "cannot write " + writingPath + ": " + why;
        else out << writingPath << "\n";
        return writeFailure.empty();
    };
    const bool rendered = SpectrogramRenderer::renderEach(
        file, width, height, kFftSize, [] { return false; }, [&](SpectrogramImage&& img) {
            if (!finishWrite()) return false;
            writingPath = prefix + "-" + std::to_string(img.channel + 1) + ".png";
            auto image = std::make_shared<const SpectrogramImage>(std::move(img));
            auto write = [path = writingPath, image] {
                std::string why;
                if (!writePng(path, image->width, image->height, image->rgba, &why) && why.empty()) why = "write failed";
                return why;
            };
            try {
                writing = std::async(std::launch::async, write);
            } catch (const std::system_error&) { // no thread to be had: write it here
                std::promise<std::string> done;
                done.set_value(write());
                writing = done.get_future();
            }
            return true;
        });
    finishWrite();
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
