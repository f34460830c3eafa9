/*
 * Shows a text line by line from an index of line starts and lengths that is built only when asked
 * for. Setting a text marks the index as out of date; painting, resizing and scrolling by key
 * reach it through lineCount and line, which first bring it up to date. The scroll bar's value is
 * the number of the first line drawn, so moving the bar is all that scrolling takes.
 */
#include "text_box.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

namespace toolkit {

TextBox::TextBox(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    setPlainText(QString());
}

void TextBox::setPlainText(const QString& text) {
    // A log rewritten whole after each order mostly grows at its end: the lines
    // already found stay found when the new text starts with them. That is
    // checked now, so the old text is not kept (keeping it would make the log's
    // next line copy the whole log).
    const QStringView found = QStringView(m_text).first(m_indexedUpTo);
    // The view found points into m_text, so it must be used before m_text is replaced. A kept
    // index may still end in an unfinished line, which ensureIndexed drops.
    if (!QStringView(text).startsWith(found)) {
        m_lineStarts.clear();
        m_lineLengths.clear();
        m_indexedUpTo = 0;
        m_partialLine = false;
    }
    // The rest is found when first needed, at the next paint at the latest, so
    // a handler that rewrites the log and then submits an order does not wait.
    m_text = text;
    m_indexed = false;
    verticalScrollBar()->setValue(0);
    // The bar signals only a changed value; already at 0 it would leave the old text on screen.
    viewport()->update();
}

void TextBox::ensureIndexed() const {
    if (m_indexed)
        return;
    m_indexed = true;
    // The old last line had no line end and may have grown, so it is searched again: when "ab\ncd"
    // becomes "ab\ncde", the entry starting at 3 is dropped and found anew with length 3.
    if (m_partialLine) {
        m_lineStarts.pop_back();
        m_lineLengths.pop_back();
        m_partialLine = false;
    }
    // One vectorised search per line end: megabytes of log stay within a frame.
    const QStringView view(m_text);
    qsizetype start = m_indexedUpTo;
    while (start < view.size()) {
        qsizetype end = view.indexOf(QLatin1Char('\n'), start);
        m_partialLine = end < 0;
        if (m_partialLine)
            end = view.size();
        qsizetype length = end - start;
        // The length test keeps an empty first line from reading before the text.
        if (length > 0 && view[end - 1] == QLatin1Char('\r'))
            --length;
        m_lineStarts.push_back(start);
        m_lineLengths.push_back(length);
        start = end + 1;
        // Moves only past a real line end, so the next scan restarts at the unfinished line.
        if (!m_partialLine)
            m_indexedUpTo = start;
    }
}

int TextBox::lineCount() const {
    ensureIndexed();
    return static_cast<int>(m_lineStarts.size());
}

// index runs from 0 to lineCount() - 1; at() throws std::out_of_range outside it.
QString TextBox::line(int index) const {
    ensureIndexed();
    return m_text.mid(m_lineStarts.at(index), m_lineLengths.at(index));
}

void TextBox::updateScrollRange() {
    const int lines = lineCount();
    const int perPage = qMax(1, viewport()->height() / qMax(1, fontMetrics().lineSpacing()));
    verticalScrollBar()->setPageStep(perPage);
    // The last line can be scrolled to the top, so it can be reached however high the wrapped
    // lines are.
    verticalScrollBar()->setRange(0, qMax(0, lines - 1));
}

void TextBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void TextBox::paintEvent(QPaintEvent*) {
    // setPlainText leaves the range as it was; setting it here also clamps the value read below.
    updateScrollRange();
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int margin = 4;
    const qreal width = qMax(1, viewport()->width() - 2 * margin);
    const int bottom = viewport()->height();
    qreal y = margin / 2.0;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (int i = verticalScrollBar()->value(); i < lineCount() && y < bottom; ++i) {
        QTextLayout layout(line(i), font());
        layout.setTextOption(option);
        layout.beginLayout();
        qreal height = 0;
        for (QTextLine textLine = layout.createLine(); textLine.isValid();
             textLine = layout.createLine()) {
            textLine.setLineWidth(width);
            textLine.setPosition(QPointF(0, height));
            height += textLine.height();
        }
        layout.endLayout();
        layout.draw(&painter, QPointF(margin, y));
        y += qMax<qreal>(height, fontMetrics().lineSpacing());
    }
}

void TextBox::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copyAll();
        return;
    }
    // A text set since the last paint has not changed the range yet, and End would stop at the old
    // last line.
    updateScrollRange();
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TextBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(tr("Copy All"), this, &TextBox::copyAll);
    // exec returns once the menu has closed, so the menu may live on the stack.
    menu.exec(event->globalPos());
}

void TextBox::copyAll() const {
    QApplication::clipboard()->setText(m_text);
}

} // namespace toolkit
