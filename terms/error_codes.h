#pragma once

#include <QtGlobal>

namespace terms {

// The codes of the `error` event. Programs and tests rely on the codes; the
// message beside one is for people. An unscoped enum in a namespace of its
// own: a code compares with the qint32 the wire carries, and a user may take
// the names in with `using namespace terms::error`.
namespace error {

enum Code : qint32 {
    // The connection
    kWrongProtocol = 100, // protocol not spoken; closed
    kNotOpen = 101,       // a call before openConnection; ignored
    kAlreadyOpen = 102,   // openConnection on an open connection; ignored
    kBadSession = 103,    // malformed or missing session, or a malformed run; closed
    kTakenOver = 104,     // the session was taken over by a newer connection; closed
    kOpenTimeout = 105,   // never opened, or the oldest waiting connection; closed
    kNotAuthorised = 106, // openConnection without the workstation's token; closed
    // Contracts and orders
    kIncompleteContract = 200, // a contract not listed, or incomplete
    kOrderRefused = 201,       // then "Rejected"
    kLateOrder = 202,          // arrived too late or too early by its sentAt; "Rejected"
    kNoPositionToClose = 203,  // a closing order with no position it would reduce; "Rejected"
    kClosingCancelled = 204,   // a closing order whose position went flat or turned; "Cancelled"
    kVenueRefused = 205,       // refused by the venue, the venue's text as the message
    kVenueDown = 206,          // the venue is down: orders refused until it is back
    kOverfill = 207,           // a closing order the venue filled beyond its position
    // The paper market refusing an order while its instrument's market is
    // closed is a refusal by the venue like any other: programs that know 205
    // need nothing new for it.
    kMarketClosed = kVenueRefused,
    // Calls and lines
    kUnknownTicker = 300,  // unsubscribeQuotes of a ticker id not subscribed
    kBadLine = 301,        // a line that is no call, or an unknown call; ignored
    kLineTooLong = 302,    // over 65,536 bytes; closed
    kLineUnfinished = 303, // a line left unfinished for 30 s; closed
    // The workstation
    kLimitReached = 400,  // a limit reached; an order is "Rejected"
    kAccountFailed = 500, // the account could not record an order or a session
};

} // namespace error

} // namespace terms
