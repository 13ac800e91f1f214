#pragma once
// The conversation around "Save Copy…": a save dialog whose format chooser says how the cut will be
// made, a confirmation listing exactly what will be written and where, and after the export a report
// of what was verified on disk. Modal dialogs on the GUI thread.

#include <QString>
#include <optional>
#include <string>

#include "export/ExportTypes.h"

namespace quorvel::SaveCopyFlow {

struct Choice {
    QString dest;        // the file to write; never an existing one
    ExportFormat format;
};

// Asks where a copy of `source` cut to start…end seconds goes and in which format. None when the
// user cancels at any point.
std::optional<Choice> choose(const QString& source, double start, double end);

// Shows the report of a finished export. `source` is the file the copy was cut from.
void report(const ExportReport& report, const QString& source);

} // namespace quorvel::SaveCopyFlow
