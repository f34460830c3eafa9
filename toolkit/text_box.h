#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <vector>

namespace toolkit {

// A read-only, multi-line text box for messages and the trade log. Setting its
// whole text only keeps it; its line ends are found once, before it is next
// drawn (and only past the old text, when the text grew at its end); only the
// lines in view are laid out and drawn, each wrapped at the box's width. So rewriting a log of tens
// of thousands of lines after every order stays within a frame, where a document- based editor lays
// out every line again.
//
// It scrolls by whole lines, like a plain-text editor. The text is read-only;
// Ctrl+C and the context menu copy the whole text.
class TextBox : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TextBox(QWidget* parent = nullptr);

    // Replaces the whole text and scrolls back to its first line. Lines end in
    // "\r\n" or "\n".
    void setPlainText(const QString& text);
    // The text exactly as it was set.
    const QString& toPlainText() const { return m_text; }

    bool isReadOnly() const { return true; }
    int lineCount() const;
    QString line(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ensureIndexed() const;
    void updateScrollRange();
    void copyAll() const;

    QString m_text;
    // Where each line of m_text starts, and the length of its text without the
    // ending, found on first need (see ensureIndexed). The lines ended by a
    // line end lie before m_indexedUpTo; a last line without one is m_partialLine.
    mutable bool m_indexed = false;
    mutable qsizetype m_indexedUpTo = 0;
    mutable bool m_partialLine = false;
    mutable std::vector<qsizetype> m_lineStarts;
    mutable std::vector<qsizetype> m_lineLengths;
};

} // namespace toolkit
