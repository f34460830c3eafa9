#pragma once

// A few lines the console tells the trader in a pane (what the market
// answered an order, what the market control or the journal's export did):
// read-only text that Tab reaches and a screen reader reads line by line,
// named for what it tells. A label would not do: a label's accessible name
// takes the place of its text, so the text itself could not be reached.

#include <QPlainTextEdit>

namespace paper::console {

class ReadOut : public QPlainTextEdit {
    Q_OBJECT

public:
    // lines: how many lines it shows before it scrolls.
    ReadOut(const QString& objectName, const QString& accessibleName, int lines,
            QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // As high as its lines in the font it has now, on the screen it is on.
    void fitLines();

    int m_lines;
};

} // namespace paper::console
