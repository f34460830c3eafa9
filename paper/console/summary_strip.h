#pragma once

// The summary strip across the top of the console: the net position of
// each instrument not flat, open profit, profit realised today and fees
// today, always in view. One label per figure, named for a screen reader
// ("ES 202603: long 2"); a position's figure in its side's colour, the word
// long or short saying it too.

#include <QFrame>
#include <QList>

class QAbstractItemModel;
class QHBoxLayout;
class QLabel;

namespace paper::console {

class SummaryStrip : public QFrame {
    Q_OBJECT

public:
    explicit SummaryStrip(QAbstractItemModel& model, QWidget* parent = nullptr);

    // The strip as one line of text, as a screen reader hears it.
    QString text() const;

private:
    void rebuild();
    void update(int first, int last);

    QAbstractItemModel& m_model;
    QHBoxLayout* m_row;
    QList<QLabel*> m_labels;
};

} // namespace paper::console
