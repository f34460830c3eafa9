#pragma once

#include "workstation/link/link_clock.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace workstation {

// How long the link waits for what. Tests shrink them; the defaults are the
// protocol's own figures.
struct LinkTimings {
    int firstPauseMs = 500;    // before the first attempt after a failure
    int maxPauseMs = 5000;     // the pause doubles up to this
    int stableMs = 5000;       // caught up this long: the pause starts again from the first
    int connectLimitMs = 5000; // no "connected" this long after the attempt began: a failure
    // A protocol 2 link silent this long, or (heartbeatEcho) with a heartbeat
    // unanswered this long, is stalled.
    int stallMs = 2000;
    int silenceCloseMs = 5000; // silent or unanswered this long: closed, and the link reconnects
    // heartbeatEcho: the link sends a heartbeat when it has sent nothing this long.
    int heartbeatMs = 500;
    // heartbeatEcho: an answer later than this marks the quotes stale until one comes sooner.
    int staleAnswerMs = 1000;
};

struct LinkOptions {
    // The program's name as the workstation shows it; empty: the application's
    // name, lower-cased. Cut to 32 characters either way.
    QString client;
    // The folder the link keeps its session in between runs, under
    // PROGRAM/sessions (the program being the client name); empty:
    // $XDG_CONFIG_HOME, or ~/.config. Tests pass a temporary folder.
    QString configFolder;
    LinkTimings timings;
    // Milliseconds since 1970-01-01 UTC: an order's sentAt and the times of the
    // status's messages. Empty: the system clock.
    std::function<qint64()> clock;
    // The steady time and the timers the timings above run on. Empty: the
    // real ones (realLinkClock()); tests pass a ManualLinkClock.
    std::shared_ptr<LinkClock> steadyClock;
};

} // namespace workstation
