#pragma once

// Where the workstation's orders are executed and its instruments quoted: the
// paper market, or a live counterparty. The workstation keeps everything about
// its clients (sessions, runs, groups, closing orders, attached exits, the
// account and its positions) and hands a venue single orders; the venue tells
// it, through its VenueListener, what became of them.
//
// A venue may be synchronous (the paper market tells within the call) or
// asynchronous (a counterparty answers later, on the owner's thread): the
// workstation treats every call's outcome as an event, whenever it comes.
//
// - Orders are known by their venue id, which the workstation makes unique
//   in the account and never uses again, also across restarts (the session's
//   name in the account and the order id, see venueOrderId).
// - Quantities are cumulative: `filled` is all that has filled so far and
//   `averagePrice` the average price of all of it. An order may fill in
//   parts; a report may come twice (after a restart): a report that fills
//   nothing new is no news.
// - An order ends once: filled whole, cancelled (maybe with a part filled)
//   or rejected. A cancel may be refused: the order goes on working.
// - A venue may go down and come back; while it is down the workstation
//   refuses orders (error 206) and tells its connections (VenueState).
//
// The workstation's rules stay the workstation's, for every venue: one fill
// of a group cancels the rest (it asks the venue to cancel them), a closing
// order may only reduce the position (the workstation cancels what the
// position no longer allows; a fill beyond it, when the cancel came too late,
// is error 207), and attached exits are placed through the venue when their
// entry fills.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace paper {

enum class VenueSide { Buy, Sell };
enum class VenueOrderType { Market, Limit, Stop };

// The contract as the workstation's clients name it.
struct VenueContract {
    QString symbol;
    QString secType; // "FUT", "STK", ...
    QString expiry;  // YYYYMM for futures, else empty
    QString exchange;
    QString currency; // empty: the venue's own
};

struct VenueOrder {
    QString venueId; // unique in the account, never used again
    VenueSide side = VenueSide::Buy;
    qint32 quantity = 0;
    VenueContract contract;
    VenueOrderType type = VenueOrderType::Market;
    double limit = 0; // LMT
    double stop = 0;  // STP: the trigger
};

// A venue's answer to a call, at once: nothing was sent when it refuses.
struct VenueResult {
    QString refusal; // a plain sentence; empty: taken
    bool ok() const { return refusal.isEmpty(); }
    static VenueResult taken() { return {}; }
    static VenueResult refused(const QString& why) { return VenueResult{why}; }
};

// One side of the top of the book, or a trade, as the venue quotes it.
struct VenueQuote {
    enum class Kind { Bid, Ask, Last };
    QString symbol;
    QString secType; // empty: the venue does not tell (the workstation matches by symbol)
    Kind kind = Kind::Bid;
    double price = 0;
    qint32 size = 0;
    bool removed = false; // the venue withdrew this entry
};

// What a venue tells the workstation, on the workstation's thread. A
// synchronous venue may call it from inside place or cancel.
class VenueListener {
public:
    virtual ~VenueListener() = default;
    // The venue has the order working; also each partial fill
    // (0 < filled < quantity), with the average price so far.
    virtual void venueWorking(const QString& venueId, qint32 filled, double averagePrice) = 0;
    // Filled whole: filled is the order's quantity.
    virtual void venueFilled(const QString& venueId, qint32 filled, double averagePrice) = 0;
    // Ended unfilled or with a part filled (filled > 0), with the venue's reason.
    virtual void venueCancelled(const QString& venueId, qint32 filled, double averagePrice,
                                const QString& reason) = 0;
    // The venue refused the order after taking it (its own text).
    virtual void venueRejected(const QString& venueId, const QString& reason) = 0;
    // A cancel the venue refused: the order goes on working.
    virtual void venueCancelRefused(const QString& venueId, const QString& reason) = 0;
    // The venue is up (its name, e.g. the counterparty's) or went down.
    virtual void venueUp(const QString& name) = 0;
    virtual void venueDown(const QString& reason) = 0;
    virtual void venueQuote(const VenueQuote& quote) = 0;
    // The venue refused the quotes asked for the symbol.
    virtual void venueQuotesRefused(const QString& symbol, const QString& reason) = 0;
};

class Venue {
public:
    virtual ~Venue() = default;

    // "paper" for the paper market; for a live venue, the counterparty.
    virtual QString name() const = 0;
    // True for a counterparty that trades for real (the connection is told
    // "live" with name()), false for the paper market.
    virtual bool isLive() const = 0;
    virtual bool isUp() const = 0;

    // One listener, set by the workstation before any call; nullptr to stop.
    virtual void setListener(VenueListener* listener) = 0;

    // Sends the order; what becomes of it comes through the listener. A
    // refusal at once (not sent) comes back with why: the workstation
    // rejects the order with 205 and that text.
    virtual VenueResult place(const VenueOrder& order) = 0;
    // Asks to cancel an order it was given; venueCancelled (or
    // venueCancelRefused, or a fill that came first) follows.
    virtual VenueResult cancel(const QString& venueId) = 0;
    // Quotes of an instrument, as venueQuote events, until unwatched. The
    // workstation watches an instrument once, however many clients do.
    virtual VenueResult watch(const VenueContract& contract) = 0;
    virtual void unwatch(const VenueContract& contract) = 0;

    // After a restart: whether an order the account holds as working, made
    // at `madeMs`, was handed to the venue before the workstation stopped.
    // Never only when the venue can tell for sure; by default it cannot.
    enum class Handed { Sent, Never, NotKnown };
    virtual Handed handed(const QString& venueId, qint64 madeMs) const {
        Q_UNUSED(venueId);
        Q_UNUSED(madeMs);
        return Handed::NotKnown;
    }
    // The currency the venue was handed an order in, as it remembers it
    // after a restart; empty for none or when it does not know the order.
    virtual QString sentCurrency(const QString& venueId) const {
        Q_UNUSED(venueId);
        return {};
    }
};

// The id the workstation gives an order at a venue: the session's name in
// the account (unique there, and never reused) and the order id, which the
// session never uses twice.
inline QString venueOrderId(const QString& journalName, qint32 orderId) {
    return journalName + QLatin1Char('/') + QString::number(orderId);
}

} // namespace paper
