#pragma once

#include "workstation/link/link_clock.h"

#include <QObject>
#include <vector>

namespace workstation {

// Virtual time for tests: it stands still until advance() moves it, firing
// each timer that falls due on the way at its own moment, earliest first
// (in the order they were started when two fall due together). A timer due
// now (started with 0 ms, or due at the moment reached) fires from the event
// loop, as a real one would, without time moving.
class ManualLinkClock final : public QObject, public LinkClock {
public:
    explicit ManualLinkClock(qint64 startMs = 0);
    ~ManualLinkClock() override;

    qint64 elapsedMs() const override { return m_now; }
    std::unique_ptr<LinkTimer> makeTimer(std::function<void()> onTimeout) override;

    // Moves time on by ms, firing what falls due meanwhile.
    void advance(qint64 ms);
    // Moves time to the next deadline of an active timer and fires it; false
    // when no timer is active.
    bool advanceToNext();
    // How long until the next deadline; -1 when no timer is active.
    qint64 untilNext() const;

private:
    class Timer;
    friend class Timer;
    void fireDueAt(qint64 until);
    void fireDueSoon();
    Timer* nextDue(qint64 until) const;

    qint64 m_now = 0;
    quint64 m_starts = 0; // orders timers that fall due together
    bool m_firePosted = false;
    std::vector<Timer*> m_timers;
};

} // namespace workstation
