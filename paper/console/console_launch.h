#pragma once

// Whether the paper workstation opens its console: not with --headless, not
// for a run that only prints (--help, --version) or exports its journal
// (--export-journal), and not without a display
// to show it on (no DISPLAY or WAYLAND_DISPLAY, or a Qt platform that draws
// nowhere chosen first, such as offscreen). Read before any Qt application
// exists, since it decides which kind to make.
//
// A display that is named but cannot be opened (a stale DISPLAY) must not
// stop the market the programs need: toolkit::tryDisplaysThenOffscreen() puts
// offscreen after the displays' platforms, and the console is left closed
// when only offscreen would have it (toolkit::displayOpened()).

namespace paper::console {

bool consoleWanted(int argc, const char* const* argv);

} // namespace paper::console
