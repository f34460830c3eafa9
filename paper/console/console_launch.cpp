#include "paper/console/console_launch.h"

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

} // namespace workstation::console
