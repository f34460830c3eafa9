#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace workstation {

// A one-shot timer the link keeps its deadlines on (the next attempt, the
// stall, the next heartbeat). Started again, it counts from the new start.
class LinkTimer {
public:
    virtual ~LinkTimer() = default;
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The link's steady time and its timers: the real ones in the programs, a
// clock that moves only when told in tests (ManualLinkClock), so a stall or a
// pause of seconds is checked without waiting for it.
class LinkClock {
public:
    virtual ~LinkClock() = default;
    // Milliseconds from any fixed moment; never goes back.
    virtual qint64 elapsedMs() const = 0;
    // onTimeout runs on the thread the timer was made on, from the event loop.
    virtual std::unique_ptr<LinkTimer> makeTimer(std::function<void()> onTimeout) = 0;
};

// QElapsedTimer and precise single-shot QTimers.
std::shared_ptr<LinkClock> realLinkClock();

} // namespace workstation
