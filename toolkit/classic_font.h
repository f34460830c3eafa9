#pragma once

#include <QString>

namespace toolkit {

// The family the windows ask for: a name of the project's own, resolved to the
// first installed face of a metric-compatible list.
inline const QString kClassicFontFamily = QStringLiteral("Classic Sans");

// The windows' geometry was laid out for an 8-point sans serif; this makes
// that the application's font, falling back to a metric-compatible face where
// the original is not installed, so captions fit their controls.
void useClassicFont();

} // namespace toolkit
