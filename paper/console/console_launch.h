#pragma once

// Whether the paper workstation opens its console: not with --headless, and
// not without a display to show it on (no DISPLAY or WAYLAND_DISPLAY, or a
// Qt platform that draws nowhere, such as offscreen). Read before any Qt
// application exists, since it decides which kind to make.
//
// A display that is named but cannot be opened (a stale DISPLAY) must not
// stop the market the programs need: unless the user chose a Qt platform,
// the ones for the displays named are tried with offscreen after them, and
// the console is left closed when only offscreen would have it.

namespace workstation::console {

bool consoleWanted(int argc, const char* const* argv);
// Before the QApplication: the platforms to try, unless the user chose.
void allowRunningWithoutTheDisplay();
// After it: whether a display was opened for the console.
bool displayOpened();

} // namespace workstation::console
