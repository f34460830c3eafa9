#pragma once

// Plays a tick replay at its own pace, or `speed` times faster: the quote
// recorded t ms after the first one is played t / speed ms after start(),
// time paused not counted. Each quote is handed to `play` on its own, so
// what a quote between two others reaches fills at that quote's prices.
// The clock is monotonic ms (a QElapsedTimer's when none is given); a test
// hands in its own and calls advance().

#include "paper/market/tick_replay.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace paper {

class ReplayPlayer : public QObject {
    Q_OBJECT

public:
    using Play = std::function<void(const RecordedQuote&)>;
    using Clock = std::function<qint64()>;
    // The most a speed may be: beyond it every quote is due at once anyway.
    static constexpr double kMaxSpeed = 1000000;
    // Quotes played in one turn of the event loop at most, so a burst never
    // holds the connections up for long.
    static constexpr int kQuotesPerTurn = 2000;

    ReplayPlayer(std::shared_ptr<const TickReplay> replay, double speed, Play play,
                 Clock clock = {}, QObject* parent = nullptr);

    // Plays the first quote now, and the rest as they fall due.
    void start();
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Plays what is due by the clock now (up to kQuotesPerTurn); how many.
    int advance();
    qsizetype played() const { return m_next; }
    bool finished() const;
    // The file's time reached, ms after its first quote.
    qint64 position() const;

Q_SIGNALS:
    // The last quote has been played.
    void finishedPlaying();

private:
    void arm();

    std::shared_ptr<const TickReplay> m_replay;
    double m_speed = 1;
    Play m_play;
    Clock m_clock;
    QTimer m_timer;
    bool m_started = false;
    bool m_paused = false;
    qsizetype m_next = 0;
    double m_positionAtResume = 0; // file ms reached when last resumed
    qint64 m_resumedAt = 0;        // the clock then
};

} // namespace paper
