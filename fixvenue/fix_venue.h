#pragma once

// The FIX venue: orders and quotes through a real FIX counterparty, behind
// types of the project's own. This header is the only way in: it names no
// QuickFIX type and builds as C++14 (the venue's side, whose QuickFIX headers
// the project's C++20 refuses) and as C++20 (its owner's side), so it holds no
// Qt type either (Qt 6 needs C++17).
//
// Threads: QuickFIX reads the counterparty on a thread of its own. The venue
// never calls its owner on that thread: what happens waits in a queue that
// the owner drains on its own thread (drain), and the venue calls the wake-up
// the owner gave it (on QuickFIX's thread) each time something is queued, so
// the owner can post itself a call to drain (fixvenue::VenuePump does this
// for a Qt owner). A report from the counterparty is taken from QuickFIX only
// once the owner's listener has returned from it: a venue killed before then
// has the counterparty send the report again after the restart, so a report
// is never lost, and may come twice (quantities are cumulative).

#include <functional>
#include <memory>
#include <string>

namespace fixvenue {

enum class Side { Buy, Sell };
enum class OrderType { Market, Limit, Stop };

// The contract as the workstation names it.
struct Contract {
    std::string symbol;
    std::string secType; // "FUT" or "STK"
    std::string expiry;  // YYYYMM, futures only
    std::string exchange;
    std::string currency; // left out of the message when empty
};

struct Order {
    // Unique in the account and never used again, even after a restart.
    std::string clOrdId;
    Side side = Side::Buy;
    int quantity = 0;
    Contract contract;
    OrderType type = OrderType::Limit;
    double price = 0;     // limit orders
    double stopPrice = 0; // stop orders
};

// One entry of the book's top or a trade, as the counterparty reports it.
struct Quote {
    enum class Kind { Bid, Ask, Last };
    std::string symbol;
    Kind kind = Kind::Bid;
    double price = 0;
    int size = 0;
    bool removed = false; // the counterparty withdrew this entry
};

// What the owner is told, on its own thread (see drain). `filled` is always
// cumulative and `averagePrice` the average of all fills so far.
class Listener {
public:
    virtual ~Listener() = default;
    // The counterparty has the order working; also each partial fill
    // (0 < filled < quantity).
    virtual void submitted(const std::string& clOrdId, int filled, double averagePrice) = 0;
    virtual void filled(const std::string& clOrdId, int filled, double averagePrice) = 0;
    virtual void cancelled(const std::string& clOrdId, int filled, double averagePrice,
                           const std::string& reason) = 0;
    // The counterparty refused the order; `reason` carries its own text (and,
    // for a message it refused as such, the tag it named).
    virtual void rejected(const std::string& clOrdId, const std::string& reason) = 0;
    // A cancel the counterparty refused: the order goes on working.
    virtual void cancelRefused(const std::string& clOrdId, const std::string& reason) = 0;
    // The FIX session logged on (the counterparty's name) or went away.
    virtual void venueUp(const std::string& counterparty) = 0;
    virtual void venueDown(const std::string& reason) = 0;
    virtual void quote(const Quote& quote) = 0;
    // The counterparty refused the quotes asked for the symbol.
    virtual void noQuotes(const std::string& symbol, const std::string& reason) = 0;
};

// Why a call was refused at once; nothing was sent then.
enum class Refusal {
    None,
    NotStarted,
    VenueDown, // orders are refused until the venue is back
    Invalid,   // the order or request is not one the venue can send
    IdUsed,    // the ClOrdID was used before
    UnknownOrder,
    OrderDone, // the order has already ended (filled, cancelled, rejected)
};

struct Result {
    Refusal refusal = Refusal::None;
    std::string reason; // a plain sentence when refused
    bool ok() const { return refusal == Refusal::None; }
};

class FixVenue {
public:
    FixVenue();
    ~FixVenue(); // stops
    FixVenue(const FixVenue&) = delete;
    FixVenue& operator=(const FixVenue&) = delete;

    // Reads the QuickFIX settings file (one initiator session, FIX.4.2) and
    // starts connecting. The message store and the log go where the file
    // says (FileStorePath, FileLogPath) or else into `folder`/store and
    // `folder`/log; every one of these folders is made private (0700).
    // Refused with a reason when the file or a folder is not usable.
    Result start(const std::string& settingsPath, const std::string& folder);
    // Logs out (waiting a moment for the counterparty's answer) and stops.
    // Nothing is queued after it returns.
    void stop();
    bool isUp() const;

    // Called on QuickFIX's thread whenever an event is queued. Set it before
    // start; it must not call back into the venue.
    void setWakeup(std::function<void()> wakeup);
    // Delivers every queued event to `listener`, in order, on the calling
    // thread. The listener may call submit, cancel and requestQuotes.
    void drain(Listener& listener);

    // A NewOrderSingle (Day). The answer comes later through the listener.
    Result submit(const Order& order);
    // An OrderCancelRequest for an order this venue sent (in this run or, as
    // its message store remembers, before).
    Result cancel(const std::string& clOrdId);
    // A MarketDataRequest (snapshot plus updates, top of book and trades).
    Result requestQuotes(const Contract& contract);

    // How many orders the venue knows (sent in this run or read back from the
    // message store at start).
    int knownOrders() const;

    // Whether an order made at `madeMs` (milliseconds since 1970-01-01 UTC)
    // was handed to QuickFIX, for an owner that restarts: Sent when the
    // message store holds it (it reaches the counterparty, sent again after
    // a restart if need be); Never when the store, started before the order
    // was made, does not; NotKnown when the store started afresh since (a
    // new FIX session day, a reset) and no longer tells what went before.
    // Asked after start.
    enum class Handed { Sent, Never, NotKnown };
    Handed handed(const std::string& clOrdId, long long madeMs) const;
    // The Currency (15) an order the venue knows was sent with; empty for
    // none, or for an order it does not know.
    std::string currencySent(const std::string& clOrdId) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace fixvenue
