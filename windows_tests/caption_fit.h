#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

class QLineEdit;
class QWidget;

namespace windows_test {

// A caption (a label's or a button's text) beside the room its control gives
// it, both in the control's own pixels at its screen's DPI, measured with the
// font metrics of that DPI.
struct Caption {
    QString control; // objectName
    QString text;
    QSize needed;
    QRect room;

    bool fits() const { return needed.width() <= room.width() && needed.height() <= room.height(); }
    // "Label9 "Cancel ... =>": needs 330x13 px, has 313x17"
    QString toString() const;
};

// Every label and button of `window` that shows a caption (visible, with text).
QList<Caption> captionsOf(const QWidget& window);

// `text` in a box beside the room the box draws its text in (its frame, text
// margins and the editor's own margin taken off), with the advance the box's
// font gives it, as the editor measures what fits without scrolling.
Caption boxText(const QLineEdit& box, const QString& text);

} // namespace windows_test
