#pragma once

// The roles the console's models give beyond Qt's own, for the views to
// draw with: the models stay Qt Core, the colours are the window's.

#include <QString>

namespace paper::console {

// Which side a row is on: 1 buy (or long), -1 sell (or short), 0 neither.
// The text always says it too (BUY, SELL, a signed net), so the colour the
// view gives it is never the only cue.
constexpr int kSideRole = Qt::UserRole + 1;

// The side of an action text: 1 "BUY", -1 "SELL", else 0.
inline int sideOf(const QString& action) {
    if (action == QLatin1String("BUY"))
        return 1;
    if (action == QLatin1String("SELL"))
        return -1;
    return 0;
}

} // namespace paper::console
