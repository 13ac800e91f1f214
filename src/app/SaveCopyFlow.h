#pragma once
// The conversation around "Save Copy…": a save dialog whose format chooser says how the cut will be
// made, a confirmation listing exactly what will be written and where, and after the export a report
// of what was verified on disk. Modal dialogs on the GUI thread.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "export/ExportTypes.h"

namespace quorvel::SaveCopyFlow {

struct Choice {
    QString dest;        // the file to write; never an existing one
    ExportFormat format;
};

// The per-user defaults key of the folder the last copy went to.
inline constexpr const char* lastCopyFolderKey = "lastCopyFolder";

// Asks where a copy of `source` cut to start…end seconds goes and in which format. None when the
// user cancels at any point.
std::optional<Choice> choose(const QString& source, double start, double end);

// Shows the report of a finished export. `source` is the file the copy was cut from. "Show in File
// Manager" hands the written file to `reveal` (the desktop's file manager when not set).
void report(const ExportReport& report, const QString& source,
            const std::function<void(const QString& path)>& reveal = {});

// Says that a copy could not be saved and why; nothing was written. `source` as above.
void reportFailure(const ExportError& error, const QString& source);

// --- The texts, without a display ---

// How a copy in `format` of a source of this kind is cut, as the format chooser and the confirmation say it.
QString methodNote(ExportFormat format, SourceKind kind);
// The format chooser's note for a copy of `source`: the method note, and on a line of its own what
// of the source's metadata that format cannot hold, when there is any.
QString formatNote(const QString& source, ExportFormat format);

// The name first offered for a copy of `source` cut to start…end: door_trim-2s.wav, door_trim-3.50s.wav,
// door_trim-150.0s.wav.
QString defaultName(const QString& source, double start, double end);

// `name` with its extension (the part after its last dot, when that dot is not the first character)
// replaced by `ext`, or with ".ext" appended when it has none.
QString withExtension(const QString& name, const QString& ext);

// The confirmation's lines: the copy goes to `final`, which is `chosen` unless that name was taken.
QString confirmationText(const QString& source, const QString& chosen, const QString& final, ExportFormat format,
                         double start, double end);

// The report's headline and lines.
QString reportMessage(const ExportReport& report);
QString reportText(const ExportReport& report);

// The failure's headline and lines: the message, the file it is about (when it names one) and the source.
inline constexpr const char* failureMessage = "Copy not saved";
QString failureText(const ExportError& error, const QString& source);

} // namespace quorvel::SaveCopyFlow
