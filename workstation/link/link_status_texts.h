#pragma once

#include <QString>
#include <QtGlobal>

namespace workstation {

// What the link's status can show, the link's own states and the venue's.
enum class LinkShown {
    NotConnected,  // openConnection never called
    NoAddress,     // the address is not usable
    Connecting,    // the first attempt
    Reconnecting,  // an attempt after a failure
    Paused,        // between attempts
    NotAuthorised, // between attempts, the last one refused for its token
    CatchingUp,    // connected, the catch-up under way
    Connected,     // caught up
    QuotesStale,   // caught up, heartbeats answered late
    Stalled,       // connected, nothing heard or no answer: orders refused
    TakenOver,     // another connection took the session: never reconnects
    OrderRefused,  // an order was refused in the state shown
    VenueUnknown,  // connected, the workstation did not say where orders go
    VenuePaper,    // the paper market
    VenueLive,     // a real counterparty
    VenueDown,     // the venue is down: the workstation refuses orders
};

// How a state stands: its colour in the status view.
enum class LinkLevel { Good, Waiting, Bad, Live };

struct LinkShownRow {
    LinkShown shown;
    const char* word;     // the view's short text; "" shows nothing
    const char* sentence; // the status's text, with %1, %2 filled by the link
    LinkLevel level;
};

// The row of a state, from the one table every status text comes from.
const LinkShownRow& shownRow(LinkShown shown);
QString shownWord(LinkShown shown);
QString shownSentence(LinkShown shown);
// The colour of a level as 0xRRGGBB.
quint32 levelColour(LinkLevel level);

} // namespace workstation
