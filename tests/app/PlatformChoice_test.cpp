// The platform the tray app asks Qt for: native Wayland in a Wayland session (XWayland as Qt's
// fallback), X11 otherwise, QUORVEL_PLATFORM over both, and a clear refusal when the platform asked
// for has no display.

#include <gtest/gtest.h>

#include "app/PlatformChoice.h"

using namespace quorvel::PlatformChoice;

namespace {

struct Case {
    const char* name;
    Environment env;
    std::optional<QString> platform;
    bool error;
    bool warning;
};

const std::optional<QString> none;
QString q(const char* s) { return QString::fromLatin1(s); }

TEST(PlatformChoice, Table) {
    const Case cases[] = {
        {"wayland session with XWayland", {none, none, true, true}, q("wayland;xcb"), false, false},
        {"wayland session without XWayland", {none, none, true, false}, q("wayland"), false, false},
        {"X11 session", {none, none, false, true}, q("xcb"), false, false},
        {"no display", {none, none, false, false}, none, false, false},
        {"user's QT_QPA_PLATFORM stands", {none, q("offscreen"), true, true}, none, false, false},
        {"x11 asked in a wayland session", {q("x11"), none, true, true}, q("xcb"), false, false},
        {"x11 asked over QT_QPA_PLATFORM", {q("X11"), q("wayland"), true, true}, q("xcb"), false, false},
        {"xcb is x11", {q("xcb"), none, false, true}, q("xcb"), false, false},
        {"wayland asked", {q(" wayland "), none, true, true}, q("wayland"), false, false},
        {"x11 asked without DISPLAY", {q("x11"), none, true, false}, none, true, false},
        {"wayland asked without WAYLAND_DISPLAY", {q("wayland"), none, false, true}, none, true, false},
        {"unknown value is ignored", {q("mir"), none, true, true}, q("wayland;xcb"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Choice choice = choose(c.env);
        EXPECT_EQ(choice.qtPlatform, c.platform);
        EXPECT_EQ(choice.error.has_value(), c.error);
        EXPECT_EQ(choice.warning.has_value(), c.warning);
    }
}

} // namespace
