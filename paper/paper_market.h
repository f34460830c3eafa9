#pragma once

// The paper market behind the paper workstation: instruments and their quotes,
// each client's subscriptions, orders and order groups, and order matching.
// There are no timers and no sockets in here: the server drives it with
// explicit calls (connect a client, handle a call, step, disconnect a client),
// so every rule can be tested without waiting. Every call returns what it
// produced: events addressed to a client, and blotter lines.
//
// Instruments are keyed by (symbol, secType); futures of any expiry share one
// price series. Prices are whole tick counts (4 ticks a point for "FUT", 100
// for every other secType), so nothing drifts: the quote is bid / ask = bid +
// one tick / last, where last is always the bid or the ask. An instrument
// starts at a quote derived from its symbol alone (ES near 5000, NQ near
// 18000, other futures 100 to 5000, stocks 10.00 to 500.99), so the same symbol
// always starts at the same place. A market step moves each live instrument
// (one with a subscriber or a working order) by -1, 0 or +1 tick, and redraws
// sizes now and then, from a std::mt19937 seeded by the given seed: the same
// seed and the same calls replay the same run. Sizes: futures 20 to 400 on bid
// and ask, 1 to 25 a trade; other secTypes 100 to 5,000 on bid and ask, 100 to
// 1,000 a trade, in round lots.
//
// Orders (per connection):
// - Accepted orders are answered "Submitted" (filled 0, remaining = quantity).
//   "MKT" fills at once at the ask (buy) or the bid (sell). "LMT" marketable
//   on arrival fills at once at that bid or ask; otherwise it rests and fills
//   at its limit once the market reaches it. "STP" triggers once the bid falls
//   to or below a sell trigger or the ask rises to or above a buy trigger (on
//   arrival too), and fills at that bid or ask. Last never fills anything.
//   A limit or trigger between two ticks is kept as given: a buy limit at
//   5000.10 fills (at 5000.10) once the ask is 5000.00.
// - "Filled" reports filled = quantity, remaining 0 and the fill price;
//   "Cancelled" and "Rejected" report filled 0 and remaining 0 (nothing is or
//   will be working).
// - Order groups: orders submitted after a non-empty orderGroup value belong
//   to that group of the connection; after "" to none. When one order of a
//   group fills, the group's other working orders are cancelled. At most one
//   order of a group fills in a step; where several could, a stop fills
//   (the earliest stop), else the earliest submitted, and the others are
//   cancelled. Once an order of the group that the connection is currently
//   writing to has filled, an order submitted to it afterwards (before the next
//   orderGroup write) is cancelled at once rather than left working alone:
//   the other side of an exit pair must never outlive its partner's fill.
// - Order ids: any id from 1 up that the connection has not used before; an
//   id counts as used once a submitOrder with it has been taken in, whether
//   the order was accepted or rejected.
// - A client that disconnects: its subscriptions end; its working orders keep
//   working and fill, their reports go nowhere (the blotter still shows them).
//
// Error codes (`error` event; id = the ticker or order id, -1 for none). Those
// the server itself sends are listed here too, so all of them are in one place.
//   100 protocol version not spoken (the server closes the connection)
//   101 a call before openConnection (ignored)
//   102 openConnection on a connection already open (ignored)
//   200 incomplete contract: empty symbol, secType or exchange, or a symbol or
//       secType over 64 characters (no ticks; an order gets "Rejected")
//   201 order refused (then "Rejected"): order id below 1 or already used on
//       the connection, quantity below 1, action other than "BUY"/"SELL",
//       order type other than "MKT"/"LMT"/"STP", limit without a positive
//       price, stop without a positive auxPrice
//   300 unsubscribeQuotes of a ticker id not subscribed (nothing changes)
//   301 bad line: not a JSON object, a field missing or of the wrong type, an
//       unknown call (ignored; the connection stays usable)
//   302 line longer than 65,536 bytes (the server closes the connection)
//   400 limit reached: 1,000 subscriptions or 100,000 orders per connection
//       (nothing changes; an order gets "Rejected"), or 64 connections (the
//       server closes the new one)
// A subscribeQuotes refused with 200 still ends what that ticker id was
// subscribed to before: its ticks would otherwise go on arriving under a
// ticker id the client now means for something else.

#include "workstation/protocol_codec.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace workstation {

// One client connection of the market; ids are never reused within a run.
using ClientId = quint64;

namespace paper {

enum ErrorCode : qint32 {
    kWrongProtocol = 100,
    kNotOpen = 101,
    kAlreadyOpen = 102,
    kIncompleteContract = 200,
    kOrderRefused = 201,
    kUnknownTicker = 300,
    kBadLine = 301,
    kLineTooLong = 302,
    kLimitReached = 400,
};

constexpr int kMaxSubscriptionsPerClient = 1000;
constexpr int kMaxOrdersPerClient = 100000;
constexpr qint32 kFirstValidOrderId = 1;
constexpr qsizetype kMaxContractFieldLength = 64;
// Instruments nobody watches or trades keep their quote for a later
// subscriber, up to this many; past it the longest idle is forgotten.
constexpr int kMaxIdleInstruments = 1000;

} // namespace paper

struct Delivery {
    ClientId client = 0;
    protocol::Event event;
};

struct MarketOutput {
    std::vector<Delivery> events;
    QStringList blotter;
};

struct Quote {
    qint64 ticksPerPoint = 0;
    qint64 bidTicks = 0;
    qint64 askTicks = 0;
    qint64 lastTicks = 0;
    qint32 bidSize = 0;
    qint32 askSize = 0;
    qint32 lastSize = 0;

    float bid() const { return toPrice(bidTicks); }
    float ask() const { return toPrice(askTicks); }
    float last() const { return toPrice(lastTicks); }
    float toPrice(qint64 ticks) const {
        return static_cast<float>(static_cast<double>(ticks) / static_cast<double>(ticksPerPoint));
    }
};

// One instrument's move in a scripted step: ticks is clamped to -1..+1.
struct InstrumentMove {
    QString symbol;
    QString secType;
    int ticks = 0;
};

// What the market holds, for tests and the memory soak.
struct MarketCounts {
    int clients = 0;
    int subscriptions = 0;
    int instruments = 0;
    int idleInstruments = 0;
    int workingOrders = 0;
    int groups = 0;
    qint64 usedOrderIds = 0;
};

class PaperMarket {
public:
    static constexpr quint32 kDefaultSeed = 7496;

    explicit PaperMarket(quint32 seed = kDefaultSeed);
    PaperMarket(const PaperMarket&) = delete;
    PaperMarket& operator=(const PaperMarket&) = delete;

    // A new client (connection that has opened); its first valid order id is
    // paper::kFirstValidOrderId.
    ClientId connectClient();
    // Ends the client's subscriptions; its working orders keep working.
    MarketOutput disconnectClient(ClientId client);
    bool isConnected(ClientId client) const;

    // One call from a connected client (openConnection is the server's; here
    // it is ignored). Calls from a client not connected are ignored.
    MarketOutput handle(ClientId client, const protocol::Call& call);

    // One market step from the random source.
    MarketOutput step();
    // One market step with the moves given; instruments not named stay put
    // and sizes do not change. Moves of instruments that are not live are
    // ignored, as a random step would not move them either.
    MarketOutput step(const std::vector<InstrumentMove>& moves);
    quint64 stepCount() const { return m_steps; }

    // The quote of an instrument the market holds, or nothing.
    std::optional<Quote> quote(const QString& symbol, const QString& secType) const;
    // The quote an instrument starts at, derived from its symbol alone.
    static Quote startQuote(const QString& symbol, const QString& secType);
    bool isWorking(ClientId client, qint32 orderId) const;
    MarketCounts counts() const;

private:
    enum class Side { Buy, Sell };
    enum class Kind { Market, Limit, Stop };
    using Key = std::pair<QString, QString>;
    using GroupKey = std::pair<ClientId, qint32>;
    using Subscriber = std::pair<ClientId, qint32>;

    struct Instrument {
        QString symbol;
        QString secType;
        Quote quote;
        std::set<Subscriber> subscribers;
        std::set<quint64> orders; // working orders on it, by sequence
        quint64 idleSince = 0;    // 0 while live
    };
    struct WorkingOrder {
        ClientId client = 0;
        qint32 orderId = 0;
        Side side = Side::Buy;
        Kind kind = Kind::Market;
        qint32 quantity = 0;
        float limit = 0;      // a limit order's price, as given
        qint64 threshold = 0; // the limit or trigger in whole ticks, rounded the safe way
        Instrument* instrument = nullptr;
        std::optional<qint32> group;
    };
    struct Client {
        std::map<qint32, Instrument*> subscriptions;
        std::unordered_set<qint32> usedOrderIds;
        std::optional<qint32> group;
        bool groupSpent = false; // an order of the current group has filled
    };

    void subscribe(ClientId id, Client& client, const protocol::SubscribeQuotes& call,
                   MarketOutput& out);
    void unsubscribe(ClientId id, Client& client, const protocol::UnsubscribeQuotes& call,
                     MarketOutput& out);
    void submit(ClientId id, Client& client, const protocol::SubmitOrder& call, MarketOutput& out);
    void setGroup(ClientId id, Client& client, const protocol::OrderGroup& call, MarketOutput& out);

    Instrument& instrument(const QString& symbol, const QString& secType);
    void endSubscription(ClientId id, Client& client, qint32 tickerId);
    void noteIfIdle(Instrument& instrument);
    void forgetIdleInstruments();

    static Quote moved(const Quote& quote, int ticks);
    // Puts each instrument at its next quote, sends the changes to its
    // subscribers, then fills what the new prices reach.
    MarketOutput apply(const std::vector<std::pair<Instrument*, Quote>>& next);
    std::optional<float> fillPrice(const WorkingOrder& order, bool onArrival) const;
    void fill(quint64 seq, float price, MarketOutput& out);
    void cancel(quint64 seq, const QString& why, MarketOutput& out);
    void removeWorking(quint64 seq);

    void send(ClientId client, protocol::Event event, MarketOutput& out) const;
    void sendStatus(ClientId client, qint32 orderId, const QString& status, qint32 filled,
                    qint32 remaining, float price, MarketOutput& out) const;
    void refuseOrder(ClientId client, qint32 orderId, qint32 code, const QString& message,
                     MarketOutput& out) const;
    QString describe(const WorkingOrder& order) const;

    std::mt19937 m_random;
    quint64 m_steps = 0;
    quint64 m_nextClient = 1;
    quint64 m_nextSeq = 1;
    quint64 m_idleClock = 0;
    std::map<Key, Instrument> m_instruments;
    std::map<quint64, Key> m_idle; // idle instruments, oldest first
    std::map<ClientId, Client> m_clients;
    std::map<quint64, WorkingOrder> m_working;
    std::map<GroupKey, std::set<quint64>> m_groups; // working orders of each group
};

} // namespace workstation
