#include "paper/console/console_launch.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace workstation::console {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

} // namespace

bool consoleWanted(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return false;
        if (std::strcmp(argv[i], "--") == 0)
            break;
    }
    if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
        if (std::strncmp(platform, "offscreen", 9) == 0 ||
            std::strncmp(platform, "minimal", 7) == 0)
            return false;
    }
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void allowRunningWithoutTheDisplay() {
    if (set("QT_QPA_PLATFORM"))
        return;
    QByteArray platforms;
    if (set("WAYLAND_DISPLAY"))
        platforms += "wayland;";
    if (set("DISPLAY"))
        platforms += "xcb;";
    qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
}

bool displayOpened() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace workstation::console
