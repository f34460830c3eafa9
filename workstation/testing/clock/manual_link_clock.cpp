/*
 * Keeps virtual time as a plain number and runs timer callbacks from it. Timers register with the
 * clock when constructed, and starting one records a deadline and a sequence number. Advancing
 * repeatedly picks the earliest deadline, moves time there and calls back; a start with 0 ms posts
 * the same pass to the event loop instead.
 */
#include "workstation/testing/clock/manual_link_clock.h"

#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

namespace workstation {

class ManualLinkClock::Timer final : public LinkTimer {
public:
    Timer(ManualLinkClock& clock, std::function<void()> onTimeout)
        : m_clock(&clock)
        , m_onTimeout(std::move(onTimeout)) {
        clock.m_timers.push_back(this);
    }
    ~Timer() override {
        // Null once the clock is gone: its destructor clears this, so a timer may outlive it.
        if (m_clock)
            std::erase(m_clock->m_timers, this);
    }
    void start(int ms) override {
        if (!m_clock)
            return;
        m_active = true;
        m_due = m_clock->m_now + std::max(ms, 0);
        m_order = ++m_clock->m_starts;
        if (ms <= 0)
            m_clock->fireDueSoon();
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    ManualLinkClock* m_clock;
    std::function<void()> m_onTimeout;
    bool m_active = false;
    qint64 m_due = 0;
    quint64 m_order = 0;
};

ManualLinkClock::ManualLinkClock(qint64 startMs)
    : m_now(startMs) {}

ManualLinkClock::~ManualLinkClock() {
    for (Timer* timer : m_timers)
        timer->m_clock = nullptr;
}

std::unique_ptr<LinkTimer> ManualLinkClock::makeTimer(std::function<void()> onTimeout) {
    return std::make_unique<Timer>(*this, std::move(onTimeout));
}

ManualLinkClock::Timer* ManualLinkClock::nextDue(qint64 until) const {
    Timer* next = nullptr;
    for (Timer* timer : m_timers) {
        if (!timer->m_active || timer->m_due > until)
            continue;
        if (!next || timer->m_due < next->m_due ||
            (timer->m_due == next->m_due && timer->m_order < next->m_order))
            next = timer;
    }
    return next;
}

// At 100 with deadlines 130 and 150, advance(40) fires the first at 130 and ends at 140.
void ManualLinkClock::fireDueAt(qint64 until) {
    // Looked up afresh each time: a timeout may start, stop or destroy timers.
    while (Timer* timer = nextDue(until)) {
        // A callback may itself have advanced the clock; max keeps time from running backwards.
        m_now = std::max(m_now, timer->m_due);
        timer->m_active = false;
        // The copy keeps the callable alive if the callback destroys its own timer.
        const std::function<void()> onTimeout = timer->m_onTimeout;
        onTimeout();
    }
    m_now = std::max(m_now, until);
}

void ManualLinkClock::fireDueSoon() {
    // One posted pass serves every start made before it runs.
    if (std::exchange(m_firePosted, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_firePosted = false;
        fireDueAt(m_now);
    });
}

void ManualLinkClock::advance(qint64 ms) {
    fireDueAt(m_now + std::max<qint64>(ms, 0));
}

qint64 ManualLinkClock::untilNext() const {
    const Timer* next = nextDue(std::numeric_limits<qint64>::max());
    // An overdue timer gives 0, since -1 means none is active.
    return next ? std::max<qint64>(0, next->m_due - m_now) : -1;
}

bool ManualLinkClock::advanceToNext() {
    const qint64 wait = untilNext();
    if (wait < 0)
        return false;
    advance(wait);
    return true;
}

} // namespace workstation
