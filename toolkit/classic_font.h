#pragma once

namespace toolkit {

// The windows' geometry was laid out for an 8-point sans serif; this makes
// that the application's font, falling back to a metric-compatible face where
// the original is not installed, so captions fit their controls.
void useClassicFont();

} // namespace toolkit
