#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

class QTextDocument;

namespace toolkit {

// Text1 of the order windows: a read-only plain text box that shows either a
// message or the trade log. The log lives in a document of its own, which
// grows by one line per order and is never rendered again; a message
// goes into a second document and is shown instead, and the next log line
// brings the log's document back as it was.
//
// A log line is shown a frame (kShowAfterMs) after it was logged, together
// with the lines logged meanwhile, never inside the handler that logged it:
// the workstation link sends what a handler asked for when the handler
// returns, and the workstation answers an order at once (a market entry's
// fill within a fraction of a millisecond). Were the entry's line laid out
// and painted right after the click, that fill, and so its exit pair, would
// wait for the paint. A message shown meanwhile still comes after those lines.
//
// Text can be selected by mouse and keyboard and read by assistive technology.
// While it shows the log, the newest line stays in view unless the user has
// scrolled up.
//
// Memory: the editor keeps a text layout for every paragraph it has ever laid
// out (about 370 bytes each, more than a log line's own text), and frees one
// only with its paragraph. So the newest lines keep a paragraph each, and
// older ones are joined, a fixed number to a paragraph, by line separators,
// while the newest line is in view: the text reads, copies and shows as
// before, a triple click still selects one line, and a full log keeps a
// fraction of the layouts. Where the editor goes by paragraph (Ctrl+Up and
// Ctrl+Down, a paragraph asked for by assistive technology), an older
// paragraph is those lines together.
class LogBox : public QPlainTextEdit {
    Q_OBJECT

public:
    // The newest lines that keep a paragraph each.
    static constexpr int kNewestOwnParagraphs = 256;
    // How many older lines share one paragraph.
    static constexpr int kLinesPerParagraph = 32;
    // Lines are joined this many at once, in one edit: the editor's work for
    // an edit (scroll bar, repaint) then comes once for all of them.
    static constexpr int kJoinedAtOnce = 16;
    // How long a logged line waits to be shown: about a frame, far longer
    // than a workstation takes to answer an order, far too short to see.
    static constexpr int kShowAfterMs = 16;

    explicit LogBox(QWidget* parent = nullptr);

    // Shows `text` in place of whatever the box shows; "\r\n" ends a line.
    void showMessage(const QString& text);
    // Adds one line (without its line end) to the log and shows the log,
    // kShowAfterMs after the first line not shown yet.
    void appendLogLine(const QString& line);
    // Shows the lines added since the box last showed the log, now.
    void showPendingLines();
    // Whether lines wait to be shown.
    bool hasPendingLines() const { return !m_pending.isEmpty(); }

    bool showsLog() const { return document() == m_log; }
    // The log's document, whether it is shown or not.
    const QTextDocument* logDocument() const { return m_log; }

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTextDocument* makeDocument();
    void addToHiddenLog(const QStringList& lines);
    void joinOlderLines();
    void selectLines(int from, int to);

    QTextDocument* m_log = nullptr;
    QTextDocument* m_message = nullptr;
    QStringList m_pending; // logged, not shown yet
    QTimer m_showTimer;
    // The paragraph the next older line joins (older ones are full). The
    // first line keeps its own: the editor lays the first paragraph out for
    // every line appended after a relayout.
    int m_openParagraph = 1;
    int m_openParagraphLines = 1;
    // The line a triple click selected, while its button is held.
    int m_tripleAnchorStart = -1;
    int m_tripleAnchorEnd = -1;
};

} // namespace toolkit
