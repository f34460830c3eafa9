/*
 * Keeps a read-only text box as tall as a set number of lines, working the height out again on
 * construction, on a font change and just before it shows.
 */
#include "paper/console/read_out.h"

#include <QEvent>

namespace paper::console {

ReadOut::ReadOut(const QString& objectName, const QString& accessibleName, int lines,
                 QWidget* parent)
    : QPlainTextEdit(parent)
    , m_lines(lines) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    fitLines();
}

void ReadOut::fitLines() {
    const QMargins margins = contentsMargins();
    // The document margin counts twice, above and below the text: 3 lines of 15 pixels with a
    // margin of 4 need 8 + 45 = 53.
    const int text =
        qRound(document()->documentMargin() * 2) + m_lines * fontMetrics().lineSpacing();
    setFixedHeight(text + margins.top() + margins.bottom());
}

void ReadOut::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitLines();
}

void ReadOut::showEvent(QShowEvent* event) {
    fitLines(); // the screen it shows on sets the font's size in pixels
    QPlainTextEdit::showEvent(event);
}

void ReadOut::setText(const QString& text) {
    // Setting the text again would drop the reader's selection and place, so the same answer
    // repeated changes nothing.
    if (text == toPlainText())
        return;
    setPlainText(text);
}

} // namespace paper::console
