#include "app/SaveCopyFlow.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <vector>

#include "app/Alerts.h"
#include "app/PathText.h"
#include "app/RevealFile.h"
#include "export/CopyMetadata.h"
#include "export/Exporter.h"
#include "ui/TimeText.h"
#include "ui/UserDefaults.h"

namespace quorvel::SaveCopyFlow {

namespace {

using PathText::fromNative;
using PathText::native;

// Index of the dot that starts the extension of the path's last component, or -1. A leading dot
// (".hidden") starts no extension.
qsizetype extensionDot(const QString& path) {
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > nameStart ? dot : -1;
}

using PathText::fileName;
using PathText::folderOf;

SourceKind kindOf(const QString& source) { return Exporter::kind(Exporter::lowerExtension(native(source))); }

QString outputExtension(const QString& source, ExportFormat format) {
    return QString::fromStdString(Exporter::outputExtension(native(source), format));
}

QString padded(const char* label, int width) { return QString::fromUtf8(label).leftJustified(width); }

QString timeText(double seconds) { return QString::fromStdString(TimeText::format(seconds)); }

// An alert with a headline and lines of detail. The lines carry file names, shown as typed (never
// read as markup), in a fixed-pitch font so that the padded labels line up.
void setTexts(QMessageBox& box, const QString& message, const QString& lines) {
    box.setText(message);
    box.setInformativeText(lines);
    showAsPlainText(box);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // Wide enough that each labelled line stays one line (a wrapped one would break the columns),
        // as far as the screen allows; the ⚠︎ sentences wrap as prose.
        const QFontMetrics metrics(label->font());
        int widest = 0;
        for (const QString& line : lines.split(u'\n'))
            if (!line.startsWith(QChar(0x26A0))) widest = std::max(widest, metrics.horizontalAdvance(line));
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int limit = screen ? std::min(1000, screen->availableGeometry().width() - 120) : 600;
        label->setMinimumWidth(std::min(widest + 4, limit));
    }
}

// Restricts the dialog's list to files of the type of `ext`, when the desktop knows that type. The
// extension itself comes first among the type's patterns: the dialog gives a typed name the first
// one when the filter changes.
void restrictTo(QFileDialog& dialog, const QString& ext) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (type.isDefault()) { // every file (an empty list would keep the last type's filter)
        dialog.setNameFilter(QFileDialog::tr("All Files (*)"));
        return;
    }
    QStringList patterns{QStringLiteral("*.") + ext};
    for (const QString& glob : type.globPatterns())
        if (!patterns.contains(glob, Qt::CaseInsensitive)) patterns << glob;
    dialog.setNameFilter(type.comment() + QStringLiteral(" (") + patterns.join(u' ') + u')');
}

QString startFolder(const QString& source) {
    const QString remembered = UserDefaults::open()->value(QString::fromUtf8(lastCopyFolderKey)).toString();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
    return QFileInfo(source).absolutePath();
}

// The format chooser below the dialog's name field: "Format:", the five formats in the order of their
// raw values, and a note saying how the chosen one is cut. The message goes above everything.
struct Accessory {
    QLabel* message;
    QLabel* label;
    QComboBox* popup;
    QLabel* note;
};

Accessory addAccessory(QFileDialog& dialog, const QString& source) {
    Accessory a;
    a.message = new QLabel(
        QString::fromUtf8("The original is never touched. Choose where the copy goes and what it's called."), &dialog);
    a.message->setObjectName(QStringLiteral("saveCopyMessage"));
    a.message->setWordWrap(true);
    a.label = new QLabel(QStringLiteral("Format:"), &dialog);
    a.popup = new QComboBox(&dialog);
    a.popup->setObjectName(QStringLiteral("formatPopup"));
    for (ExportFormat f : allExportFormats) a.popup->addItem(QString::fromUtf8(title(f).data(), qsizetype(title(f).size())));
    a.popup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    a.label->setBuddy(a.popup);
    a.note = new QLabel(formatNote(source, ExportFormat::same), &dialog);
    a.note->setObjectName(QStringLiteral("formatNote"));
    a.note->setWordWrap(true);
    QFont small = a.note->font(); // a notch below the dialog's text
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.9);
    else if (small.pixelSize() > 0) small.setPixelSize(std::max(1, small.pixelSize() * 9 / 10));
    a.note->setFont(small);
    QPalette secondary = a.note->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    a.note->setPalette(secondary);

    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) { // not the dialog's usual grid: add everything below what it has
        if (auto* layout = dialog.layout()) {
            for (QWidget* w : {static_cast<QWidget*>(a.message), static_cast<QWidget*>(a.label),
                               static_cast<QWidget*>(a.popup), static_cast<QWidget*>(a.note)})
                layout->addWidget(w);
        }
        return a;
    }
    // Every row moves down by one for the message.
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed p{};
        grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        p.item = grid->takeAt(0);
        placed.push_back(p);
    }
    int columns = 1;
    for (const Placed& p : placed) {
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
        columns = std::max(columns, p.column + p.columnSpan);
    }
    grid->addWidget(a.message, 0, 0, 1, columns);
    // The chooser lines up with the name field and the type filter: labels in the first column.
    const int row = grid->rowCount();
    grid->addWidget(a.label, row, 0);
    grid->addWidget(a.popup, row, 1);
    grid->addWidget(a.note, row + 1, 1);
    return a;
}

} // namespace

QString methodNote(ExportFormat format, SourceKind kind) {
    switch (format) {
    case ExportFormat::wav:
    case ExportFormat::aiff:
    case ExportFormat::flac: return QStringLiteral("Decoded and cut sample-accurately");
    case ExportFormat::m4a: return QStringLiteral("Decoded, cut sample-accurately, then encoded to AAC 256 kbps");
    case ExportFormat::same: break;
    }
    switch (kind) {
    case SourceKind::mp3:
        return QString::fromUtf8("Lossless MP3 frame cut — no re-encode, lands on a ~26 ms frame boundary");
    case SourceKind::mpeg4: return QString::fromUtf8("Lossless passthrough cut — no re-encode");
    case SourceKind::other: return QString::fromUtf8("This format can't be cut in place — saved as WAV, sample-accurate");
    case SourceKind::pcm:
    case SourceKind::flac: break;
    }
    return QStringLiteral("Sample-accurate cut, original bit depth and sample rate");
}

QString formatNote(const QString& source, ExportFormat format) {
    QString note = methodNote(format, kindOf(source));
    if (const std::string lost = CopyMetadata::uncarried(native(source), format); !lost.empty())
        note += u'\n' + QString::fromStdString(lost);
    return note;
}

QString withExtension(const QString& name, const QString& ext) {
    const qsizetype dot = extensionDot(name);
    return (dot < 0 ? name : name.left(dot)) + u'.' + ext;
}

QString defaultName(const QString& source, double start, double end) {
    const double length = end - start;
    QString lengthText = QString::number(length, 'f', length >= 100 ? 1 : 2); // not the user's locale: a dot
    lengthText.remove(QStringLiteral(".00"));
    const QString name = fileName(source);
    const qsizetype dot = extensionDot(name);
    const QString base = dot < 0 ? name : name.left(dot);
    return base + QStringLiteral("_trim-") + lengthText + QStringLiteral("s.") +
           outputExtension(source, ExportFormat::same);
}

QString confirmationText(const QString& source, const QString& chosen, const QString& final, ExportFormat format,
                         double start, double end) {
    const QString ext = outputExtension(source, format).toUpper();
    const QString formatText =
        format == ExportFormat::same ? QStringLiteral("same as original (") + ext + u')' : ext;
    QStringList lines{
        padded("Name:", 12) + fileName(final),
        padded("Folder:", 12) + folderOf(final),
        padded("Format:", 12) + formatText + QString::fromUtf8(" — ") + methodNote(format, kindOf(source)),
        padded("Keeps:", 12) + timeText(start) + QString::fromUtf8(" → ") + timeText(end),
        padded("New length:", 12) + timeText(end - start),
        padded("Original:", 12) + fileName(source) + QString::fromUtf8(" — stays exactly as it is"),
    };
    if (const std::string lost = CopyMetadata::uncarried(native(source), format); !lost.empty())
        lines << QString::fromUtf8("⚠︎ ") + QString::fromStdString(lost);
    if (final != chosen)
        lines << QString::fromUtf8("\n⚠︎ “") + fileName(chosen) +
                     QString::fromUtf8("” already exists there, so this copy will be saved as “") + fileName(final) +
                     QString::fromUtf8("” — nothing is overwritten.");
    return lines.join(u'\n');
}

QString reportMessage(const ExportReport& report) {
    return QString::fromUtf8(report.warnings.empty() ? "✓ Copy saved and verified" : "⚠︎ Copy saved — but check this");
}

QString reportText(const ExportReport& report) {
    const QString path = fromNative(report.path);
    QStringList lines{
        padded("File:", 9) + fileName(path),
        padded("Folder:", 9) + folderOf(path),
        padded("Length:", 9) + timeText(report.verifiedDuration) + QStringLiteral(" (re-opened from disk)"),
        padded("Format:", 9) + QString::fromStdString(report.detail),
    };
    for (const std::string& note : report.notes) lines << padded("Note:", 9) + QString::fromStdString(note);
    for (const std::string& warning : report.warnings) lines << QString::fromUtf8("⚠︎ ") + QString::fromStdString(warning);
    return lines.join(u'\n');
}

std::optional<Choice> choose(const QString& source, double start, double end) {
    // Each pass is a fresh dialog; "Change…" comes back here, in the folder just chosen.
    for (;;) {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // A taken name is not replaced: the copy gets a numbered name, which the confirmation shows.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setWindowTitle(QStringLiteral("Save a trimmed copy"));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Continue"));
        dialog.setDirectory(startFolder(source));
        const Accessory accessory = addAccessory(dialog, source);
        restrictTo(dialog, outputExtension(source, ExportFormat::same));
        dialog.selectFile(defaultName(source, start, end));
        auto* nameField = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Typing replaces the name and keeps the extension.
        if (nameField && extensionDot(nameField->text()) > 0)
            nameField->setSelection(0, extensionDot(nameField->text()));

        QPointer<QFileDialog> panel(&dialog);
        QObject::connect(accessory.popup, &QComboBox::currentIndexChanged, accessory.note, [=](int index) {
            const ExportFormat format = exportFormat(index).value_or(ExportFormat::same);
            const QString ext = outputExtension(source, format);
            if (panel) {
                if (nameField && !nameField->text().isEmpty()) nameField->setText(withExtension(nameField->text(), ext));
                restrictTo(*panel, ext);
            }
            accessory.note->setText(formatNote(source, format));
        });

        bringToFront(&dialog);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;

        const ExportFormat format = exportFormat(accessory.popup->currentIndex()).value_or(ExportFormat::same);
        const QString ext = outputExtension(source, format);
        QString chosen = QFileInfo(files.first()).absoluteFilePath();
        const qsizetype dot = extensionDot(chosen);
        if (dot < 0 || chosen.mid(dot + 1).toLower() != ext) chosen = withExtension(chosen, ext);

        // Remembered even when the confirmation is cancelled.
        UserDefaults::open()->setValue(QString::fromUtf8(lastCopyFolderKey), folderOf(chosen));
        const QString final = fromNative(Exporter::uniquePath(native(chosen)));

        QMessageBox confirm;
        confirm.setIcon(QMessageBox::Information);
        setTexts(confirm, QStringLiteral("Check before saving"),
                 confirmationText(source, chosen, final, format, start, end));
        QPushButton* save = confirm.addButton(QStringLiteral("Save Copy"), QMessageBox::AcceptRole);
        QPushButton* change = confirm.addButton(QString::fromUtf8("Change…"), QMessageBox::ActionRole);
        QPushButton* cancel = confirm.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        confirm.setDefaultButton(save);
        confirm.setEscapeButton(cancel);
        bringToFront(&confirm);
        confirm.exec();
        if (confirm.clickedButton() == save) return Choice{final, format};
        if (confirm.clickedButton() != change) return std::nullopt;
    }
}

void report(const ExportReport& report, const QString&, const std::function<void(const QString& path)>& reveal) {
    QMessageBox box;
    box.setIcon(report.warnings.empty() ? QMessageBox::Information : QMessageBox::Warning);
    setTexts(box, reportMessage(report), reportText(report));
    QPushButton* show = box.addButton(QStringLiteral("Show in File Manager"), QMessageBox::AcceptRole);
    QPushButton* done = box.addButton(QStringLiteral("Done"), QMessageBox::RejectRole);
    box.setDefaultButton(show);
    box.setEscapeButton(done);
    bringToFront(&box);
    box.exec();
    if (box.clickedButton() != show) return;
    const QString path = fromNative(report.path);
    if (reveal) reveal(path);
    else revealInFileManager(path);
}

QString failureText(const ExportError& error, const QString& source) {
    QStringList lines{QString::fromStdString(error.message)};
    if (!error.path.empty()) lines << QString() << padded("File:", 9) + fromNative(error.path);
    lines << padded("From:", 9) + source;
    return lines.join(u'\n');
}

void reportFailure(const ExportError& error, const QString& source) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    setTexts(box, QString::fromUtf8(failureMessage), failureText(error, source));
    box.setStandardButtons(QMessageBox::Ok);
    bringToFront(&box);
    box.exec();
}

} // namespace quorvel::SaveCopyFlow
