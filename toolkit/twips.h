#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace toolkit {

// Window geometry is given in twips (1/1440 inch) and placed at the screen's
// logical DPI: 15 twips a pixel at 96 DPI.
constexpr int kTwipsPerInch = 1440;

int twipsToPixels(int twips, qreal dpi);
int pixelsToTwips(int pixels, qreal dpi);

// Places a widget at a twips rectangle inside its parent.
void placeInTwips(QWidget* widget, int left, int top, int width, int height);

// Sets a window's client area in twips.
void resizeClientInTwips(QWidget* window, int width, int height);

} // namespace toolkit
