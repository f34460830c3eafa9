/*
 * Puts Qt's timers behind the LinkClock interface; each clock counts from its own making, and each
 * timer it makes owns the callback it was given.
 */
#include "workstation/link/link_clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <utility>

namespace workstation {

namespace {

class RealTimer final : public LinkTimer {
public:
    explicit RealTimer(std::function<void()> onTimeout) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The timer is also the context of the connection, so the callback runs on the timer's
        // thread and cannot fire once the RealTimer is destroyed.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(onTimeout));
    }
    void start(int ms) override { m_timer.start(ms); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class RealClock final : public LinkClock {
public:
    // Started here because elapsed() has no meaning on a timer never started.
    RealClock() { m_started.start(); }
    qint64 elapsedMs() const override { return m_started.elapsed(); }
    std::unique_ptr<LinkTimer> makeTimer(std::function<void()> onTimeout) override {
        return std::make_unique<RealTimer>(std::move(onTimeout));
    }

private:
    QElapsedTimer m_started;
};

} // namespace

std::shared_ptr<LinkClock> realLinkClock() {
    return std::make_shared<RealClock>();
}

} // namespace workstation
