#pragma once
// The records the exporter, the MP3 frame trimmer and trim in place share: target formats, source
// kinds, the report of a written file, and the error whose message is shown to the user unchanged.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

enum class ExportFormat : int { same = 0, wav = 1, aiff = 2, flac = 3, m4a = 4 };

inline constexpr std::array<ExportFormat, 5> allExportFormats{ExportFormat::same, ExportFormat::wav, ExportFormat::aiff,
                                                              ExportFormat::flac, ExportFormat::m4a};

// The format with this raw value; absent outside 0…4.
inline std::optional<ExportFormat> exportFormat(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return ExportFormat(raw);
}

// Title shown in the save dialog's format menu.
inline std::string_view title(ExportFormat f) {
    switch (f) {
    case ExportFormat::same: return "Same format as the original";
    case ExportFormat::wav: return "WAV (sample-accurate)";
    case ExportFormat::aiff: return "AIFF (sample-accurate)";
    case ExportFormat::flac: return "FLAC (sample-accurate, lossless)";
    case ExportFormat::m4a: return "M4A / AAC 256 kbps";
    }
    return {};
}

// How a source is cut, decided by its file-name extension alone.
enum class SourceKind { pcm, flac, mp3, mpeg4, other };

struct ExportReport {
    std::string path;
    double requestedStart = 0;   // seconds, after clamping to the file
    double requestedEnd = 0;
    double actualDuration = 0;   // end − start of the range written (frame-aligned for MP3)
    double verifiedDuration = 0; // length of the written file as re-opened; 0 when it did not open
    std::string detail;          // format line of the written file, e.g. "WAV 24-bit · 48000 Hz · 2 ch"
    std::vector<std::string> notes;
    std::vector<std::string> warnings; // empty means verified
};

struct ExportError {
    ExportError(std::string message, std::string path = {}) : message(std::move(message)), path(std::move(path)) {}
    ExportError(const char* message) : message(message) {}

    std::string message; // shown unchanged
    std::string path;    // the file the message is about, when it is about one
};

// A value or an ExportError.
template <class T>
class ExportResult {
public:
    ExportResult(T value) : v_(std::move(value)) {}
    ExportResult(ExportError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const ExportError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, ExportError> v_;
};

} // namespace quorvel
