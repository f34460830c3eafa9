#pragma once

// For start-up benchmarks: with TOOLS_FIRST_PAINT_MARK set, the process
// writes one line to standard error once its first window has painted and
// that frame has gone to the display: "first-paint <CLOCK_MONOTONIC ns>".
// Unset, nothing is installed.

namespace toolkit {

// Once the application exists.
void markFirstPaintWhenAsked();

} // namespace toolkit
