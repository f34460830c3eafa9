#pragma once

// The link's tests on virtual time: its stalls, pauses, heartbeats and
// deadlines on a ManualLinkClock the test moves, so they are checked at the
// millisecond without waiting for them. The sockets stay real: what a step
// makes the link write, or the fake send, is waited for (QSignalSpy::wait,
// QTest::qWaitFor) before time moves on.

#include "workstation/link/workstation_link.h"
#include "workstation/testing/clock/manual_link_clock.h"
#include "workstation/testing/fake/fake_workstation.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace linktest {

using workstation::testing::FakeWorkstation;

// The ticker id of the ticks that show the link heard the workstation.
constexpr qint32 kHeardTicker = 9999;

// The fake sends a tick on the connection and the link raises it: the link
// has heard the workstation now, at the virtual time the clock shows.
inline bool hear(FakeWorkstation& ws, workstation::WorkstationLink& link, int connection = 0) {
    namespace protocol = workstation::protocol;
    QSignalSpy raised(&link, &workstation::WorkstationLink::onPriceTick);
    ws.send(protocol::Event(protocol::PriceTick{kHeardTicker, 1, 1.0f}), connection);
    return raised.wait(5000);
}

// Every heartbeat the link sent is answered (the fake echoes at once).
inline bool answered(const workstation::WorkstationLink& link) {
    return QTest::qWaitFor([&link] { return link.heartbeatsUnanswered() == 0; }, 5000);
}

// Moves the clock on by ms in steps of `step`; after each step the link
// hears the workstation, so silence never stalls it.
inline bool advanceHearing(workstation::ManualLinkClock& clock, FakeWorkstation& ws,
                           workstation::WorkstationLink& link, qint64 ms, qint64 step,
                           int connection = 0) {
    for (qint64 done = 0; done < ms; done += step) {
        clock.advance(std::min(step, ms - done));
        if (!hear(ws, link, connection))
            return false;
    }
    return true;
}

} // namespace linktest
