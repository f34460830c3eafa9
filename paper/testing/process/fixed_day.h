#pragma once

// One day for the tests that put the console, the market and the programs
// together, whatever day they run on: the catalog's months, the contract in
// force, "today" in the summary and the day a fill is booked to all come
// from it, so a run near a roll, a month's end or midnight reads the same as
// any other.

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTime>
#include <QTimeZone>

namespace paper::testing {

// A Wednesday with the market open, no roll near and no holiday.
inline QDate fixedDay() {
    return {2024, 7, 17};
}

// Wall-clock milliseconds on that day: 14:30 UTC when the process first
// asked, on by the time the process has run since, so what counts time
// (late orders, sessions kept, heartbeats) still sees it pass.
inline qint64 fixedDayClock() {
    static const qint64 start =
        QDateTime(fixedDay(), QTime(14, 30), QTimeZone::utc()).toMSecsSinceEpoch();
    static const QElapsedTimer running = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start + running.elapsed();
}

} // namespace paper::testing
