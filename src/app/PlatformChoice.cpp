#include "app/PlatformChoice.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <iostream>

namespace quorvel::PlatformChoice {

namespace {

std::optional<QString> variable(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// QT_QPA_PLATFORM before apply() changed it: absent when apply() left it alone; an empty value when
// it was unset.
std::optional<QByteArray> before;

} // namespace

Environment fromProcess() {
    Environment env;
    env.quorvelPlatform = variable("QUORVEL_PLATFORM");
    env.qtPlatform = variable("QT_QPA_PLATFORM");
    env.waylandDisplay = variable("WAYLAND_DISPLAY").has_value();
    env.x11Display = variable("DISPLAY").has_value();
    return env;
}

Choice choose(const Environment& env) {
    Choice choice;
    if (env.quorvelPlatform) {
        const QString asked = env.quorvelPlatform->trimmed().toLower();
        if (asked == QLatin1String("wayland")) {
            if (!env.waylandDisplay)
                choice.error = QStringLiteral("QUORVEL_PLATFORM=wayland, but WAYLAND_DISPLAY is not set: there is no "
                                              "Wayland compositor to show the bubble on.");
            else choice.qtPlatform = QStringLiteral("wayland");
            return choice;
        }
        if (asked == QLatin1String("x11") || asked == QLatin1String("xcb")) {
            if (!env.x11Display)
                choice.error = QStringLiteral("QUORVEL_PLATFORM=x11, but DISPLAY is not set: there is no X server "
                                              "(or XWayland) to show the bubble on.");
            else choice.qtPlatform = QStringLiteral("xcb");
            return choice;
        }
        choice.warning = QStringLiteral("QUORVEL_PLATFORM=%1 is neither wayland nor x11; ignored.").arg(*env.quorvelPlatform);
    }
    // The user's own choice for every Qt program stands.
    if (env.qtPlatform) return choice;
    if (env.waylandDisplay) choice.qtPlatform = env.x11Display ? QStringLiteral("wayland;xcb") : QStringLiteral("wayland");
    else if (env.x11Display) choice.qtPlatform = QStringLiteral("xcb");
    return choice;
}

bool apply() {
    const Choice choice = choose(fromProcess());
    if (choice.warning) std::cerr << "quorvel: " << choice.warning->toStdString() << "\n";
    if (choice.error) {
        std::cerr << "quorvel: " << choice.error->toStdString() << "\n";
        return false;
    }
    if (choice.qtPlatform) {
        before = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", choice.qtPlatform->toUtf8());
    }
    return true;
}

void restore() {
    if (!before) return;
    if (before->isEmpty()) qunsetenv("QT_QPA_PLATFORM");
    else qputenv("QT_QPA_PLATFORM", *before);
    before.reset();
}

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

} // namespace quorvel::PlatformChoice
