#pragma once
// A clipboard of the desktop that Qt's own clipboard does not follow for us: XWayland's X11
// clipboard, or the Wayland clipboard through the compositor's data-control protocol. It reports the
// file list of every new clipboard content, read on the GUI thread from its own connection.

#include <QByteArray>
#include <functional>
#include <optional>

namespace quorvel {

class ClipboardWatch {
public:
    // The most a file list may hold; a longer one is not one file and reads as no list.
    static constexpr qsizetype uriListLimit = 64 * 1024;

    virtual ~ClipboardWatch() = default;

    // Called with the text/uri-list of each new clipboard content; absent when it offers none (text,
    // an image, an emptied clipboard) or the list cannot be read.
    std::function<void(const std::optional<QByteArray>& uriList)> onChanged;

protected:
    void changed(const std::optional<QByteArray>& uriList) {
        if (onChanged) onChanged(uriList);
    }
};

} // namespace quorvel
