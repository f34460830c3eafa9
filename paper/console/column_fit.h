#pragma once

// Columns as wide as what they show, so a table reads whole at a glance
// without scrolling sideways: each column is as wide as its heading, the
// widest text it may show (a sample given for it) and the rows in view,
// whichever is widest, and widens when a longer text comes into view (it
// never narrows under the trader's eyes). The heading's context menu hides
// and shows the columns a trader can do without.

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QMenu;
class QTableView;

namespace paper::console {

class ColumnFit : public QObject {
    Q_OBJECT

public:
    // samples[c]: the widest text column c is expected to show ("" for
    // none); optional: the columns the menu may hide.
    ColumnFit(QTableView* view, QStringList samples, QList<int> optional);

    // The width the table needs to show every shown column whole.
    int neededWidth() const;
    // Measures the rows in view now and widens what they need (exactly:
    // sets each column to what it needs, as at the start). Changes to the
    // model call it once per event-loop turn.
    void fit(bool exactly = false);
    QMenu* menu() const { return m_menu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kMostRows = 100;

    int textWidth(const QString& text) const;
    int rowsWidth(int column) const;
    void showMenu(const QPoint& at);

    QTableView* m_view;
    QStringList m_samples;
    QMenu* m_menu;
    QTimer m_later;
};

} // namespace paper::console
