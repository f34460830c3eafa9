#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QTextDocument;

namespace toolkit {

// Text1 of the order windows: a read-only plain text box that shows either a
// message or the trade log. The log lives in a document of its own, which
// grows by one paragraph per order and is never rendered again; a message
// goes into a second document and is shown instead, and the next log line
// brings the log's document back as it was.
//
// A log line is shown once the handler that logged it has returned (a queued
// call, before the next paint): the workstation link sends what a handler
// asked for when the handler returns, so an exit pair must not wait for the
// box. A message shown meanwhile still comes after those lines.
//
// Text can be selected by mouse and keyboard and read by assistive technology.
// While it shows the log, the newest line stays in view unless the user has
// scrolled up.
class LogBox : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LogBox(QWidget* parent = nullptr);

    // Shows `text` in place of whatever the box shows; "\r\n" ends a line.
    void showMessage(const QString& text);
    // Adds one line (without its line end) to the log and shows the log, once
    // the running handler has returned.
    void appendLogLine(const QString& line);
    // Shows the lines added since the box last showed the log, now.
    void showPendingLines();

    bool showsLog() const { return document() == m_log; }
    // The log's document, whether it is shown or not.
    const QTextDocument* logDocument() const { return m_log; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QTextDocument* makeDocument();
    void addToHiddenLog(const QStringList& lines);

    QTextDocument* m_log = nullptr;
    QTextDocument* m_message = nullptr;
    QStringList m_pending; // logged, not shown yet
    bool m_showPosted = false;
};

} // namespace toolkit
