#pragma once
// The tray menu's settings dialogs: an alert with a message, an explanation, one text field and the
// buttons "Save" (default) and "Cancel"; what each dialog stores of what was typed; the library
// folder's chooser, and the question the first filing asks when no library folder is set.

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class TextFieldAlert : public QDialog {
    Q_OBJECT
public:
    TextFieldAlert(const QString& message, const QString& informativeText, QSize fieldSize, bool masked,
                   QWidget* parent = nullptr);

    QLabel* messageLabel;
    QLabel* informativeLabel;
    QLineEdit* field;
    QPushButton* saveButton;
    QPushButton* cancelButton;
};

namespace SettingsDialogs {

inline constexpr const char* apiKeyMessage = "Anthropic API key";
inline constexpr const char* apiKeyInformative = "Used to name and describe sounds. Stored locally in ~/.quorvel/settings.json.";
// A typed or pasted key with a control character in it is not saved.
inline constexpr const char* apiKeyRefusedMessage = "The key was not saved";
inline constexpr const char* apiKeyRefusedInformative =
    "It holds a control character (a line break or a tab, say), which no API key has. Paste the key alone.";
inline constexpr const char* creatorIDMessage = "Creator ID";
inline constexpr const char* creatorIDInformative = "Appended to UCS names (e.g. RN → …_RN.wav). Leave empty for none.";
inline constexpr const char* libraryButton = "Use as library";
inline constexpr const char* libraryChooserTitle = "Choose Library Folder";
inline constexpr const char* libraryPromptMessage = "No library folder is set";
inline constexpr const char* libraryPromptChoose = "Choose Folder\xE2\x80\xA6";
inline constexpr const char* launchFailedMessage = "Couldn't change launch-at-login";
inline constexpr const char* launchFailedHint = "\n\nYou can also add Quorvel to your desktop's startup applications.";

// The key to store for the typed text: none for an empty field (the old key stays), else the text
// without white space and line breaks at either end (blanks only store an empty key: no key).
std::optional<QString> apiKeyToSave(const QString& typed);

// The creator ID to store: the text without spaces and tabs at either end, also when empty.
QString creatorIDToSave(const QString& typed);

// Where the library chooser opens: the library folder when it exists, else the home folder.
QString libraryChooserStart(const QString& libraryRoot);
// Runs the library folder chooser modally, opening in `startFolder`: the chosen folder, or none
// when the user cancelled.
std::optional<QString> chooseLibraryFolder(const QString& startFolder);

// A path as the user knows it: the home folder written as "~".
QString homeRelative(const QString& path);
// The first filing's question while no library folder is set: where filed sounds go unless the
// user chooses another folder. The text and the button that keeps the default.
QString libraryPromptInformative(const QString& defaultRoot);
QString libraryPromptUseDefault(const QString& defaultRoot);
// Asks it (and runs the chooser when the user wants another folder): the library folder to file
// into, or none when the user cancelled.
std::optional<QString> askForLibraryFolder(const QString& defaultRoot);

} // namespace SettingsDialogs
} // namespace quorvel
