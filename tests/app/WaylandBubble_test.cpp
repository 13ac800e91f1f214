// The window handle GNOME Files passes with ShowFile: only "wayland:HANDLE" names a window the bubble
// can be made a child of, and only a handle of plain printable characters is passed on to the
// compositor.

#include <gtest/gtest.h>

#include "app/WaylandBubble.h"

using namespace quorvel;

namespace {

TEST(WaylandBubble, ParentHandleFromTheFileManagersWindowHandle) {
    struct Case {
        const char* windowHandle;
        std::optional<QByteArray> handle;
    };
    const Case cases[] = {
        {"wayland:3a1f-0c2e", QByteArray("3a1f-0c2e")},
        {"wayland:{6c4f2a}", QByteArray("{6c4f2a}")},
        {"x11:3a00007", std::nullopt},   // an X11 window: not ours to parent on Wayland
        {"", std::nullopt},              // Nemo and older Files pass none
        {"wayland:", std::nullopt},      // a prefix without a handle
        {"Wayland:abc", std::nullopt},   // the prefix is exact
        {"wayland:a b", std::nullopt},   // blanks and control characters are no part of a handle
        {"wayland:a\nb", std::nullopt},
        {"wayland:\xc3\xa4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowHandle);
        EXPECT_EQ(WaylandBubble::handleFrom(QString::fromUtf8(c.windowHandle)), c.handle);
    }
    EXPECT_TRUE(WaylandBubble::handleFrom(QStringLiteral("wayland:") + QString(256, u'a')).has_value());
    EXPECT_FALSE(WaylandBubble::handleFrom(QStringLiteral("wayland:") + QString(257, u'a')).has_value());
}

} // namespace
