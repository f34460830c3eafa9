#include "log_box.h"

#include <QEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

namespace toolkit {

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
    if (!m_showPosted) {
        m_showPosted = true;
        QMetaObject::invokeMethod(this, &LogBox::showPendingLines, Qt::QueuedConnection);
    }
}

void LogBox::showPendingLines() {
    m_showPosted = false;
    if (m_pending.isEmpty())
        return;
    const QStringList lines = std::exchange(m_pending, {});
    if (showsLog()) {
        // Keeps the newest line in view when the view was at the end.
        for (const QString& line : lines)
            appendPlainText(line);
        return;
    }
    addToHiddenLog(lines);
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

void LogBox::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The document not shown keeps the box's font too.
        m_log->setDefaultFont(font());
        m_message->setDefaultFont(font());
    }
}

} // namespace toolkit
