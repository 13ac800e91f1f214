// The program's side of libquorvel_ffmpeg.so: open it once, on the first file that needs FFmpeg, and
// forward to it. The library is found through the program's run path (the build tree's lib/quorvel,
// ../lib/quorvel once installed).

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "platform/FfmpegPlugin.h"

namespace quorvel::detail {

namespace {

constexpr const char* kUnavailable = "FFmpeg support is unavailable: ";

// The library's handle, opened on the first call; null with the reason in failure when it cannot be.
void* library(std::string& failure) {
    static void* handle = nullptr;
    static std::string why;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never closed: readers and writers made by the library may live until the program ends.
        handle = ::dlopen(kFfmpegLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle) return;
        const char* error = ::dlerror();
        why = error ? error : "cannot load it";
        // The run path is searched for the object that calls dlopen; when a sanitizer runtime
        // intercepts the call that object is not the program, so look where the run path points
        // (quorvel-app lies beside the library).
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        for (const char* dir : {"lib/quorvel", "../lib/quorvel", "."}) {
            const auto candidate = exe.parent_path() / dir / kFfmpegLibrary;
            if (std::filesystem::exists(candidate, ec) && (handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)))
                return;
        }
    });
    if (!handle) failure = why;
    return handle;
}

} // namespace

std::string ffmpegMismatch() { return kUnavailable + std::string(kFfmpegLibrary) + " does not match this program"; }

void* ffmpegEntry(const char* name, std::string* error) {
    std::string why;
    void* handle = library(why);
    void* entry = handle ? ::dlsym(handle, name) : nullptr;
    if (!entry && error) *error = handle ? ffmpegMismatch() : kUnavailable + why;
    return entry;
}

const FfmpegApi* ffmpegApi(std::string* error) {
    static const FfmpegApi* api = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        using Entry = const FfmpegApi* (*)();
        auto entry = reinterpret_cast<Entry>(ffmpegEntry(kFfmpegEntry, &failure));
        if (!entry) return;
        const FfmpegApi* table = entry();
        if (!table || table->version != FfmpegApi::kVersion || !table->openReader || !table->openWriter) {
            failure = ffmpegMismatch();
            return;
        }
        api = table;
    });
    if (!api && error) *error = failure;
    return api;
}

std::unique_ptr<AudioFileReader> openWithFfmpeg(const std::string& path, std::string* error) {
    const FfmpegApi* api = ffmpegApi(error);
    return api ? api->openReader(path, error) : nullptr;
}

std::unique_ptr<AudioFileWriter> openFfmpegWriter(const std::string& path, const WriterSettings& settings,
                                                  std::string* error) {
    const FfmpegApi* api = ffmpegApi(error);
    return api ? api->openWriter(path, settings, error) : nullptr;
}

} // namespace quorvel::detail
