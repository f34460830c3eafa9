#pragma once

// Whether the paper workstation opens its console: not with --headless, and
// not without a display to show it on (no DISPLAY or WAYLAND_DISPLAY, or a
// Qt platform that draws nowhere, such as offscreen). Read before any Qt
// application exists, since it decides which kind to make.

namespace workstation::console {

bool consoleWanted(int argc, const char* const* argv);

} // namespace workstation::console
