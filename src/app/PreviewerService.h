#pragma once
// The file manager's previewer on the session bus. When the user presses Space, GNOME Files asks the
// owner of org.gnome.NautilusPreviewer to preview the selected file (and again on every selection
// change while the previewer is visible); Nemo asks the owner of org.nemo.Preview. We answer on every
// interface they speak:
// - org.gnome.NautilusPreviewer2 at /org/gnome/NautilusPreviewer (Files: ShowFile with a window
//   handle and, in newer versions, an activation token; Close; the Visible property; the
//   SelectionEvent signal);
// - the older org.gnome.NautilusPreviewer at the same path (older Nemo: ShowFile with an X window id;
//   Close);
// - org.nemo.Preview at /org/nemo/Preview (Nemo 5 and later: ShowFile with an X window id; Close).
//
// Each name is taken only when no other previewer owns it or can be started for it, unless the user
// asks for it; no activation file is installed, so an installed previewer keeps its name.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

class PreviewerService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.gnome.NautilusPreviewer";
    static constexpr const char* objectPath = "/org/gnome/NautilusPreviewer";
    static constexpr const char* interface2 = "org.gnome.NautilusPreviewer2";
    static constexpr const char* interface1 = "org.gnome.NautilusPreviewer";
    static constexpr const char* nemoServiceName = "org.nemo.Preview";
    static constexpr const char* nemoObjectPath = "/org/nemo/Preview";
    static constexpr const char* nemoInterface = "org.nemo.Preview";

    // The bus names we may answer on.
    enum Name { files, nemo };
    static constexpr Name names[] = {files, nemo};

    explicit PreviewerService(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PreviewerService() override;

    // Whether another program owns the name now or the bus can start one for it.
    bool anotherPreviewerPresent(Name name = files) const;

    // Takes each name, on its own: without `force` only when no other previewer is present for it;
    // with it, also from an owner that allows replacement (else we wait in the queue behind it).
    // True when we own at least one of them now.
    bool claim(bool force);
    // Gives the names back.
    void release();
    // Whether we own at least one name; owns(): that one.
    bool owned() const;
    bool owns(Name name) const;

    // What the file manager asked for, as a local path; absent for a URI that names no local file
    // (another scheme, a relative reference), which counts as a file that is not audio.
    std::function<void(const std::optional<QString>& path, bool closeIfShown)> onShowFile;
    std::function<void()> onClose;
    // Whether the bubble is on screen; the file manager reads it as the previewer's Visible property.
    std::function<bool()> isVisible;

    // Tells the file manager that Visible changed.
    void visibilityChanged();
    // Asks the file manager to move its selection (a GtkDirectionType: 2 up, 3 down, 4 left, 5 right);
    // it then calls ShowFile with the newly selected file.
    static constexpr uint directionLeft = 4;
    static constexpr uint directionRight = 5;
    void sendSelectionEvent(uint direction);
    // Whether the file manager that called ShowFile last listens for SelectionEvent: Files (on
    // org.gnome.NautilusPreviewer2) does, Nemo (on the older interface) does not.
    bool callerFollowsSelection() const { return lastCallerFollowsSelection; }

    // The window handle the file manager passed with its last ShowFile ("wayland:HANDLE" from Files in a
    // Wayland session, "x11:XID" on X11, empty when it gave none).
    QString windowHandle() const { return lastWindowHandle; }

    // A local file path from a file URI; none for anything else.
    static std::optional<QString> localPath(const QString& uri);

    // Called by the interface adaptors.
    void showFile(const QString& uri, bool closeIfShown, bool followsSelection, const QString& windowHandle = {});
    void close();
    bool visible() const { return isVisible && isVisible(); }

signals:
    void SelectionEvent(uint direction);

private:
    static QString service(Name name);
    static QString path(Name name);
    bool claim(Name name, bool force);

    QDBusConnection bus;
    QObject* nemoObject; // carries Nemo's interface at its own path
    bool registered[2] = {false, false};
    bool lastCallerFollowsSelection = false;
    QString lastWindowHandle;
};

} // namespace quorvel
