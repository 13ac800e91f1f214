#pragma once
// What the selection watcher asks the desktop on each tick: which kind of application is in front,
// and the one item selected in the file manager.

#include <QString>
#include <optional>

namespace quorvel {

class SelectionSource {
public:
    enum class Front {
        thisApplication, // one of our own windows or dialogs has the focus
        fileManager,     // a file manager (or the desktop it draws) has the focus
        otherApplication,
        unknown,         // the desktop does not say (Wayland, no window manager)
    };

    virtual ~SelectionSource() = default;

    virtual Front frontmost() = 0;

    // The path of the one selected item, file or folder; absent or empty when nothing or several
    // items are selected, or when the source cannot tell.
    virtual std::optional<QString> selection() = 0;
};

} // namespace quorvel
