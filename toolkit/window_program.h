#pragma once

// The main of a program that is one window: its command line, its display,
// its application, name, icon and font, then the body that makes the window
// and runs the event loop.

#include "toolkit/program_start/program_start.h"

#include <functional>

namespace toolkit {

// The exit status: the body's, or that of a run that ended before the
// window: 0 after --help or --version, 2 for any other argument, 1 with no
// display to open the window on (a headless run is QT_QPA_PLATFORM=offscreen).
int runWindowProgram(const ProgramIdentity& program, int argc, char** argv,
                     const std::function<int()>& body);

} // namespace toolkit
