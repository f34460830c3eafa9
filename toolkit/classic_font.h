#pragma once

#include <QString>

namespace toolkit {

// The family the windows ask for: a name of the project's own, resolved to the
// first installed face of a metric-compatible list.
inline const QString kClassicFontFamily = QStringLiteral("Classic Sans");

// The face the windows are laid out in, first of that list: the one the Debian
// package depends on (fonts-liberation2). A window drawn in another face may
// cut its captions.
inline const QString kClassicLayoutFace = QStringLiteral("Liberation Sans");

// The windows' geometry was laid out for an 8-point sans serif; this makes
// that the application's font, falling back to a metric-compatible face where
// the original is not installed, so captions fit their controls.
void useClassicFont();

// The face the windows' font resolves to on this machine (QFontInfo), once
// useClassicFont() has run: kClassicLayoutFace unless that is not installed.
QString resolvedClassicFace();

} // namespace toolkit
