#pragma once

// The blotter in a pane: the lines the paper workstation prints, kept to the
// latest kMaxLines. Lines are taken as they come and shown together on a
// timer, so a burst costs one redraw, not one per line.

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

namespace paper::console {

class BlotterPane : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 10000;
    static constexpr int kDefaultFlushMs = 250;

    // flushMs 0: shown at once.
    explicit BlotterPane(int flushMs = kDefaultFlushMs, QWidget* parent = nullptr);

    void addLine(const QString& line);
    // Shows what waits now. The timer calls it.
    void flush();

private:
    QStringList m_waiting;
    QTimer m_timer;
};

} // namespace paper::console
