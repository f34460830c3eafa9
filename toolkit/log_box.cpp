#include "log_box.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

namespace toolkit {

namespace {

constexpr QChar kLineSeparator = QChar::LineSeparator;

// Where the log line holding `position` starts, and where its text ends (at
// its separator).
std::pair<int, int> lineAround(const QTextDocument* document, int position) {
    const QTextBlock block = document->findBlock(position);
    const QString text = block.text();
    const int offset = position - block.position();
    const int start = offset == 0 ? 0 : int(text.lastIndexOf(kLineSeparator, offset - 1)) + 1;
    int end = int(text.indexOf(kLineSeparator, offset));
    if (end < 0)
        end = int(text.size());
    return {block.position() + start, block.position() + end};
}

} // namespace

LogBox::LogBox(QWidget* parent)
    : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAccessibleName(QStringLiteral("Trade log"));
    // Both documents belong to the box, not to its editor, so swapping them
    // keeps each one.
    m_log = makeDocument();
    m_message = makeDocument();
    setDocument(m_message);
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(kShowAfterMs);
    connect(&m_showTimer, &QTimer::timeout, this, &LogBox::showPendingLines);
}

QTextDocument* LogBox::makeDocument() {
    auto* document = new QTextDocument(this);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font());
    return document;
}

void LogBox::showMessage(const QString& text) {
    // Lines logged before the message belong to the log, behind it.
    addToHiddenLog(std::exchange(m_pending, {}));
    m_message->setPlainText(text);
    if (document() != m_message)
        setDocument(m_message);
}

void LogBox::appendLogLine(const QString& line) {
    m_pending.append(line);
    if (!m_showTimer.isActive())
        m_showTimer.start();
}

void LogBox::showPendingLines() {
    m_showTimer.stop();
    if (m_pending.isEmpty())
        return;
    const QStringList lines = std::exchange(m_pending, {});
    if (showsLog()) {
        // Keeps the newest line in view when the view was at the end.
        for (const QString& line : lines)
            appendPlainText(line);
        joinOlderLines();
        return;
    }
    addToHiddenLog(lines);
    // Before the editor takes the log back, which gives every paragraph a layout.
    joinOlderLines();
    setDocument(m_log);
    // Back from a message: the line just added is the one to see.
    setTextCursor(QTextCursor(m_log->lastBlock()));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogBox::addToHiddenLog(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    QTextCursor end(m_log);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    for (const QString& line : lines) {
        if (!m_log->isEmpty())
            end.insertBlock();
        end.insertText(line);
    }
    end.endEditBlock();
}

// Joins the older lines that still have a paragraph of their own to the
// paragraph before, once there are enough of them, keeping the newest lines
// as they are.
void LogBox::joinOlderLines() {
    QScrollBar* bar = verticalScrollBar();
    // The view keeps its place by paragraph number, which a join above it
    // changes: join only while the newest line is in view (where the editor
    // puts the view back at the end itself) or the log is not shown.
    if (showsLog() && isVisible() && bar->value() != bar->maximum())
        return;
    if (m_openParagraph >= m_log->blockCount()) {
        m_openParagraph = 1;
        m_openParagraphLines = 1;
    }
    const auto unjoined = [this] {
        return m_log->blockCount() - m_openParagraph - 1 - kNewestOwnParagraphs;
    };
    if (unjoined() < kJoinedAtOnce)
        return;
    QTextCursor join(m_log);
    // One edit: the layout hears of it once, and the cursor lays nothing out.
    join.beginEditBlock();
    while (unjoined() > 0) {
        if (m_openParagraphLines == kLinesPerParagraph) {
            ++m_openParagraph;
            m_openParagraphLines = 1;
            continue;
        }
        const QTextBlock open = m_log->findBlockByNumber(m_openParagraph);
        // The line separator goes in after the paragraph separator before that
        // one goes, so no caret or selection end at either side moves.
        const int next = open.position() + open.length();
        join.setPosition(next);
        join.insertText(QString(kLineSeparator));
        join.setPosition(next - 1);
        join.deleteChar();
        ++m_openParagraphLines;
    }
    join.endEditBlock();
}

// A triple click selects one log line, and dragging on from it whole lines,
// also where older lines share a paragraph: the editor alone would select the
// whole paragraph and scroll to its end.
void LogBox::mousePressEvent(QMouseEvent* event) {
    m_tripleAnchorStart = -1;
    QPlainTextEdit::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || (event->modifiers() & Qt::ShiftModifier))
        return;
    // The editor's triple click: exactly one whole paragraph, with its end.
    const QTextCursor picked = textCursor();
    const QTextBlock block = document()->findBlock(picked.selectionStart());
    const int last = document()->characterCount() - 1;
    if (!picked.hasSelection() || picked.selectionStart() != block.position() ||
        picked.selectionEnd() != qMin(block.position() + block.length(), last))
        return;
    const auto [start, end] =
        lineAround(document(), cursorForPosition(event->position().toPoint()).position());
    m_tripleAnchorStart = start;
    m_tripleAnchorEnd = qMin(end + 1, last);
    // Where the editor's own triple click leaves the view.
    const int top = verticalScrollBar()->value();
    selectLines(m_tripleAnchorStart, m_tripleAnchorEnd);
    verticalScrollBar()->setValue(top);
}

void LogBox::mouseMoveEvent(QMouseEvent* event) {
    const int top = verticalScrollBar()->value();
    QPlainTextEdit::mouseMoveEvent(event);
    if (m_tripleAnchorStart < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    // Where the pointer is before the editor scrolled for its own selection.
    verticalScrollBar()->setValue(top);
    const int at = cursorForPosition(event->position().toPoint()).position();
    if (at >= m_tripleAnchorStart && at <= m_tripleAnchorEnd) {
        selectLines(m_tripleAnchorStart, m_tripleAnchorEnd);
    } else if (at < m_tripleAnchorStart) {
        selectLines(m_tripleAnchorEnd, lineAround(document(), at).first);
    } else {
        const int end = lineAround(document(), at).second;
        selectLines(m_tripleAnchorStart, qMin(end + 1, document()->characterCount() - 1));
    }
    ensureCursorVisible();
}

void LogBox::mouseReleaseEvent(QMouseEvent* event) {
    // The editor hands the selection as it now is to the system's selection.
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        m_tripleAnchorStart = -1;
}

void LogBox::selectLines(int from, int to) {
    QTextCursor lines(document());
    lines.setPosition(from);
    lines.setPosition(to, QTextCursor::KeepAnchor);
    const QTextCursor shown = textCursor();
    if (shown.anchor() != from || shown.position() != to)
        setTextCursor(lines);
}

void LogBox::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The document not shown keeps the box's font too.
        m_log->setDefaultFont(font());
        m_message->setDefaultFont(font());
    }
}

} // namespace toolkit
