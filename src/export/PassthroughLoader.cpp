// The lossless MPEG-4 cut runs inside libquorvel_ffmpeg.so (see platform/FfmpegPlugin.h).

#include <mutex>

#include "export/Passthrough.h"
#include "platform/FfmpegPlugin.h"

namespace quorvel::Exporter {

namespace {

// Returns the plugin's cut table, or null with the load failure written to error.
const detail::PassthroughApi* passthroughApi(std::string* error) {
    static const detail::PassthroughApi* api = nullptr;
    static std::string failure;
    static std::once_flag once;
    // Runs only on the first call; later calls reuse the cached table or failure text without
    // trying again.
    std::call_once(once, [] {
        using Entry = const detail::PassthroughApi* (*)();
        auto entry = reinterpret_cast<Entry>(detail::ffmpegEntry(detail::kPassthroughEntry, &failure));
        if (!entry) return;
        const detail::PassthroughApi* table = entry();
        // A missing table, one of another version, or one lacking its function counts as a
        // mismatched plugin.
        if (!table || table->version != detail::PassthroughApi::kVersion || !table->passthrough) {
            failure = detail::ffmpegMismatch();
            return;
        }
        api = table;
    });
    if (!api && error) *error = failure;
    return api;
}

} // namespace

std::optional<ExportError> passthrough(const std::string& source, const std::string& dest, double start, double end) {
    std::string why;
    const detail::PassthroughApi* api = passthroughApi(&why);
    // When the table can't be had, its load failure becomes the export error.
    if (!api) return ExportError{why};
    return api->passthrough(source, dest, start, end);
}

} // namespace quorvel::Exporter
