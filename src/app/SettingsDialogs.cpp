/*
 * Builds the tray menu's settings dialogs and the helpers that turn typed text into stored values.
 * TextFieldAlert stacks a bold message, a wrapped explanation, one fixed-size field and
 * Save/Cancel buttons that accept or reject the dialog. The library-folder helpers chain together:
 * askForLibraryFolder offers the default root, and when the user wants another folder it runs
 * chooseLibraryFolder, opened where libraryChooserStart points. Each of these returns no value
 * when the user cancels.
 */
#include "app/SettingsDialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Alerts.h"

namespace quorvel {

TextFieldAlert::TextFieldAlert(const QString& message, const QString& informativeText, QSize fieldSize, bool masked,
                               QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quorvel"));
    messageLabel = new QLabel(message, this);
    QFont bold = messageLabel->font();
    bold.setBold(true);
    messageLabel->setFont(bold);
    informativeLabel = new QLabel(informativeText, this);
    informativeLabel->setWordWrap(true);
    field = new QLineEdit(this);
    field->setFixedSize(fieldSize);
    if (masked) {
        field->setEchoMode(QLineEdit::Password);
        // A key is pasted, never typed from memory; keep it out of input-method history.
        field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    }
    auto* buttons = new QDialogButtonBox(this);
    saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    saveButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(messageLabel);
    layout->addWidget(informativeLabel);
    layout->addWidget(field);
    layout->addWidget(buttons);
    // The dialog is at least 360 wide, else the field's width plus 60 for margins; a 400-wide
    // field gives 460.
    setFixedWidth(std::max(360, fieldSize.width() + 60));
}

namespace SettingsDialogs {

// An empty field gives no value, so the stored key is left alone; a field of blanks trims to an
// empty key, which stores no key. trimmed() also drops line breaks at either end.
std::optional<QString> apiKeyToSave(const QString& typed) {
    if (typed.isEmpty()) return std::nullopt;
    return typed.trimmed();
}

// Unlike trimmed(), only spaces and tabs are stripped, so " RN\t" gives "RN" and a field of blanks
// gives an empty ID.
QString creatorIDToSave(const QString& typed) {
    qsizetype start = 0, end = typed.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(typed[start])) ++start;
    while (end > start && blank(typed[end - 1])) --end;
    return typed.mid(start, end - start);
}

QString libraryChooserStart(const QString& libraryRoot) {
    // A root that is unset, missing or not a folder falls back to the home folder.
    if (!libraryRoot.isEmpty() && QFileInfo(libraryRoot).isDir()) return QDir(libraryRoot).absolutePath();
    return QDir::homePath();
}

std::optional<QString> chooseLibraryFolder(const QString& startFolder) {
    QFileDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8(libraryChooserTitle));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setDirectory(startFolder);
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(libraryButton));
    bringToFront(&dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // A dialog accepted with no path selected counts as cancelled.
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return chosen.first();
}

QString homeRelative(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    // The "/" after home keeps a sibling folder from being shortened: with home "/home/a",
    // "/home/a/Sounds" gives "~/Sounds" but "/home/ab" stays as it is.
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    return path;
}

QString libraryPromptInformative(const QString& defaultRoot) {
    return QStringLiteral("Filed sounds are moved into category folders inside the library folder. Unless you choose "
                          "another one, they go into %1.")
        .arg(homeRelative(defaultRoot));
}

QString libraryPromptUseDefault(const QString& defaultRoot) {
    // The button names only the folder's last component, so "/home/a/Sounds" gives "Use Sounds".
    return QStringLiteral("Use %1").arg(QFileInfo(defaultRoot).fileName());
}

std::optional<QString> askForLibraryFolder(const QString& defaultRoot) {
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(QString::fromUtf8(libraryPromptMessage));
    box.setInformativeText(libraryPromptInformative(defaultRoot));
    showAsPlainText(box);
    QPushButton* useDefault = box.addButton(libraryPromptUseDefault(defaultRoot), QMessageBox::AcceptRole);
    QPushButton* choose = box.addButton(QString::fromUtf8(libraryPromptChoose), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(useDefault);
    bringToFront(&box);
    box.exec();
    // Any other outcome, Cancel or closing the box, gives no value, as does cancelling the
    // chooser.
    if (box.clickedButton() == useDefault) return defaultRoot;
    if (box.clickedButton() == choose) return chooseLibraryFolder(libraryChooserStart(defaultRoot));
    return std::nullopt;
}

} // namespace SettingsDialogs
} // namespace quorvel
