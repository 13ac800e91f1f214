#include "app/SettingsDialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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
    setFixedWidth(std::max(360, fieldSize.width() + 60));
}

namespace SettingsDialogs {

std::optional<QString> apiKeyToSave(const QString& typed) {
    if (typed.isEmpty()) return std::nullopt;
    return typed.trimmed();
}

QString creatorIDToSave(const QString& typed) {
    qsizetype start = 0, end = typed.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(typed[start])) ++start;
    while (end > start && blank(typed[end - 1])) --end;
    return typed.mid(start, end - start);
}

} // namespace SettingsDialogs
} // namespace quorvel
