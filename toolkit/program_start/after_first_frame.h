#pragma once

// Work a window's start can leave until its first frame is on the screen:
// run in the event-loop turn after the application's first paint event (a
// window paints all its widgets and flushes the frame in one turn), in the
// order it was asked for; asked for once the first frame is there, in the
// next turn.

#include <functional>

namespace toolkit {

// Once a QGuiApplication exists.
void afterFirstFrame(std::function<void()> work);

// For start-up benchmarks: with TOOLS_FIRST_PAINT_MARK set, one line on
// standard error after the first frame, "first-paint <CLOCK_MONOTONIC ns> <objectName of the
// window>". Unset, nothing is installed.
void markFirstPaintWhenAsked();

} // namespace toolkit
