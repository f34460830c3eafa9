#include "paper/console/blotter_pane.h"

#include "paper/core/client_text.h"

#include <QScrollBar>

namespace paper::console {

BlotterPane::BlotterPane(int flushMs, QWidget* parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("blotterText"));
    setAccessibleName(QStringLiteral("Blotter"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setMaximumBlockCount(kMaxLines);
    m_timer.setSingleShot(true);
    m_timer.setInterval(flushMs);
    connect(&m_timer, &QTimer::timeout, this, &BlotterPane::flush);
}

void BlotterPane::addLine(const QString& line) {
    // Whatever part of it a client wrote cannot hide or reorder the rest.
    m_waiting << paper::printable(line);
    if (m_timer.interval() <= 0)
        flush();
    else if (!m_timer.isActive())
        m_timer.start();
}

void BlotterPane::flush() {
    if (m_waiting.isEmpty())
        return;
    // More than the pane keeps would only be trimmed again.
    if (m_waiting.size() > kMaxLines)
        m_waiting.erase(m_waiting.begin(), m_waiting.end() - kMaxLines);
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    appendPlainText(m_waiting.join(u'\n'));
    m_waiting.clear();
    // Follow the end unless the reader scrolled back to read.
    if (atEnd)
        bar->setValue(bar->maximum());
}

} // namespace paper::console
