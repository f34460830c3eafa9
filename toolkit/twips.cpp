/*
 * Converts between twips and pixels at a given DPI and sizes widgets by it, horizontal and
 * vertical DPI apart.
 */
#include "twips.h"

#include <QWidget>
#include <cmath>

namespace toolkit {

// lround takes halves away from zero: 7.5 pixels become 8, -7.5 become -8.
int twipsToPixels(int twips, qreal dpi) {
    return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

// dpi is the divisor here and must not be 0.
int pixelsToTwips(int pixels, qreal dpi) {
    return static_cast<int>(std::lround(pixels * kTwipsPerInch / dpi));
}

void placeInTwips(QWidget* widget, int left, int top, int width, int height) {
    const qreal dx = widget->logicalDpiX();
    const qreal dy = widget->logicalDpiY();
    widget->setGeometry(twipsToPixels(left, dx), twipsToPixels(top, dy), twipsToPixels(width, dx),
                        twipsToPixels(height, dy));
}

void resizeClientInTwips(QWidget* window, int width, int height) {
    window->resize(twipsToPixels(width, window->logicalDpiX()),
                   twipsToPixels(height, window->logicalDpiY()));
}

} // namespace toolkit
