// The previewer on a session bus of the test's own, called with gdbus exactly as GNOME Files
// (org.gnome.NautilusPreviewer2), older Nemo (org.gnome.NautilusPreviewer) and Nemo 5 and later
// (org.nemo.Preview, a name of its own) call it; each name is taken only when no other previewer
// owns it or can be started for it, unless forced.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>

#include "app/PreviewerService.h"
#include "support/PrivateBus.h"
#include "support/QtWait.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct Seen {
    std::optional<QString> path;
    bool closeIfShown = false;
};

#define REQUIRE_BUS(bus) \
    if (!(bus).running()) GTEST_SKIP() << "dbus-daemon is not available"

} // namespace

TEST(PreviewerService, AnswersFilesAndNemoAsTheyCallIt) {
    PrivateBus bus;
    REQUIRE_BUS(bus);
    PreviewerService service(bus.connect());
    ASSERT_FALSE(service.anotherPreviewerPresent());
    ASSERT_TRUE(service.claim(false));
    EXPECT_TRUE(service.owns(PreviewerService::files));
    EXPECT_TRUE(service.owns(PreviewerService::nemo));

    std::vector<Seen> shown;
    int closed = 0;
    bool visible = false;
    service.onShowFile = [&](const std::optional<QString>& p, bool c) { shown.push_back({p, c}); };
    service.onClose = [&] { ++closed; };
    service.isVisible = [&] { return visible; };

    // Files first pings the previewer, then reads Visible.
    EXPECT_EQ(bus.callPreviewer(QStringLiteral("org.freedesktop.DBus.Peer.Ping")).status, 0);
    auto visibleProperty = [&] {
        return bus.callPreviewer(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                 {QStringLiteral("org.gnome.NautilusPreviewer2"), QStringLiteral("Visible")}).out;
    };
    EXPECT_EQ(visibleProperty(), QStringLiteral("(<false>,)"));
    visible = true;
    EXPECT_EQ(visibleProperty(), QStringLiteral("(<true>,)"));

    struct Call {
        const char* method;
        QStringList args;
        std::optional<QString> path;
        bool closeIfShown;
        const char* windowHandle; // as the bubble's parent is looked up from it
        bool nemoName = false;    // addressed to org.nemo.Preview at /org/nemo/Preview
    };
    const Call calls[] = {
        // Files (43): uri, window handle, close_if_shown.
        {"org.gnome.NautilusPreviewer2.ShowFile", {"file:///tmp/Rain%20on%20Tin%2001.wav", "x11:3a00007", "true"},
         QStringLiteral("/tmp/Rain on Tin 01.wav"), true, "x11:3a00007"},
        // Newer Files: plus an activation token.
        {"org.gnome.NautilusPreviewer2.ShowFile", {"file:///tmp/b.wav", "wayland:abc", "false", "token-1"},
         QStringLiteral("/tmp/b.wav"), false, "wayland:abc"},
        // Nemo: uri, X window id, close_if_shown on the older interface.
        {"org.gnome.NautilusPreviewer.ShowFile", {"file:///tmp/%C3%BCber.flac", "12345", "false"},
         QStringLiteral("/tmp/über.flac"), false, ""},
        // Not a local file, or not a URI at all: nothing to open.
        {"org.gnome.NautilusPreviewer2.ShowFile", {"trash:///c.wav", "x11:1", "false"}, std::nullopt, false, "x11:1"},
        {"org.gnome.NautilusPreviewer2.ShowFile", {"relative/c.wav", "x11:1", "false"}, std::nullopt, false, "x11:1"},
        {"org.gnome.NautilusPreviewer2.ShowFile", {"sftp://host/c.wav", "x11:1", "true"}, std::nullopt, true, "x11:1"},
        // Nemo 5 and later: uri, X window id, close_if_already_visible, under its own name.
        {"org.nemo.Preview.ShowFile", {"file:///tmp/Rain%20on%20Tin%2001.wav", "81788933", "true"},
         QStringLiteral("/tmp/Rain on Tin 01.wav"), true, "", true},
        {"org.nemo.Preview.ShowFile", {"file:///tmp/b.wav", "0", "false"}, QStringLiteral("/tmp/b.wav"), false, "", true},
        {"org.nemo.Preview.ShowFile", {"smb://host/c.wav", "1", "false"}, std::nullopt, false, "", true},
    };
    for (const Call& call : calls) {
        shown.clear();
        const auto r = call.nemoName ? bus.callNemoPreviewer(QString::fromLatin1(call.method), call.args)
                                     : bus.callPreviewer(QString::fromLatin1(call.method), call.args);
        EXPECT_EQ(r.status, 0) << call.method << " " << r.out.toStdString();
        ASSERT_EQ(shown.size(), 1u) << call.args.first().toStdString();
        EXPECT_EQ(shown[0].path, call.path) << call.args.first().toStdString();
        EXPECT_EQ(shown[0].closeIfShown, call.closeIfShown);
        EXPECT_EQ(service.windowHandle(), QString::fromLatin1(call.windowHandle));
    }

    EXPECT_EQ(bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer2.Close")).status, 0);
    EXPECT_EQ(bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer.Close")).status, 0);
    EXPECT_EQ(bus.callNemoPreviewer(QStringLiteral("org.nemo.Preview.Close")).status, 0);
    EXPECT_EQ(closed, 3);

    // A call with the wrong arguments is refused by the bus layer and reaches nobody.
    shown.clear();
    EXPECT_NE(bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer2.ShowFile"), {"file:///tmp/x.wav"}).status, 0);
    EXPECT_TRUE(shown.empty());

    service.release();
    EXPECT_FALSE(service.owned());
    EXPECT_NE(bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer2.Close")).status, 0);
    EXPECT_NE(bus.callNemoPreviewer(QStringLiteral("org.nemo.Preview.Close")).status, 0);
}

// Each name on its own: another previewer running under it, or one the bus can start for it, keeps
// it unless forced, while the other name is still ours.
TEST(PreviewerService, LeavesANameToAnotherPreviewerUnlessForced) {
    for (const PreviewerService::Name name : PreviewerService::names) {
        const PreviewerService::Name otherName = name == PreviewerService::files ? PreviewerService::nemo : PreviewerService::files;
        const QString taken = QString::fromLatin1(name == PreviewerService::files ? PreviewerService::serviceName
                                                                                 : PreviewerService::nemoServiceName);
        SCOPED_TRACE(taken.toStdString());
        {
            PrivateBus bus;
            REQUIRE_BUS(bus);
            QDBusConnection other = bus.connect();
            ASSERT_TRUE(other.registerService(taken));

            PreviewerService service(bus.connect());
            EXPECT_TRUE(service.anotherPreviewerPresent(name));
            EXPECT_FALSE(service.anotherPreviewerPresent(otherName));
            EXPECT_TRUE(service.claim(false));
            EXPECT_FALSE(service.owns(name));
            EXPECT_TRUE(service.owns(otherName));
            // Forced while the other holds on: we wait in line and get the name when it goes.
            service.claim(true);
            EXPECT_FALSE(service.owns(name));
            ASSERT_TRUE(other.unregisterService(taken));
            EXPECT_TRUE(waitUntil([&] { return service.owns(name); }));
            EXPECT_FALSE(service.anotherPreviewerPresent(name)) << "our own ownership does not count";
        }
        {
            PrivateBus bus({taken});
            REQUIRE_BUS(bus);
            PreviewerService service(bus.connect());
            EXPECT_TRUE(service.anotherPreviewerPresent(name));
            service.claim(false);
            EXPECT_FALSE(service.owns(name)) << "an installed previewer keeps its name";
            EXPECT_TRUE(service.owns(otherName));
            EXPECT_TRUE(service.claim(true));
            EXPECT_TRUE(service.owns(name));
            EXPECT_EQ(name == PreviewerService::files ? bus.callPreviewer(QStringLiteral("org.freedesktop.DBus.Peer.Ping")).status
                                                      : bus.callNemoPreviewer(QStringLiteral("org.freedesktop.DBus.Peer.Ping")).status,
                      0);
        }
    }
}

TEST(PreviewerService, LocalPaths) {
    EXPECT_EQ(PreviewerService::localPath(QStringLiteral("file:///a/b%0Ac.wav")), QStringLiteral("/a/b\nc.wav"));
    EXPECT_EQ(PreviewerService::localPath(QStringLiteral("file:///a/b.wav")), QStringLiteral("/a/b.wav"));
    EXPECT_EQ(PreviewerService::localPath(QStringLiteral("/a/b.wav")), std::nullopt);
    EXPECT_EQ(PreviewerService::localPath(QStringLiteral("")), std::nullopt);
    EXPECT_EQ(PreviewerService::localPath(QStringLiteral("http://x/b.wav")), std::nullopt);
    EXPECT_EQ(PreviewerService::localPath(QStringLiteral("file:b.wav")), std::nullopt);
}
