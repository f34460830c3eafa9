#pragma once

// The paper market behind the paper workstation: instruments and their quotes,
// sessions and their orders and order groups, each connection's
// subscriptions, and order matching. There are no timers, clocks or sockets in
// here: the server drives it with explicit calls (connect, handle a call,
// step, disconnect) and hands in the time where a rule needs it, so every rule
// can be tested without waiting. Every call returns what it produced: events
// addressed to a connection, and blotter lines.
//
// Instruments are keyed by (symbol, secType); futures of any expiry share one
// price series. Prices are whole tick counts (4 ticks a point for "FUT", 100
// for every other secType), so nothing drifts: the quote is bid / ask = bid +
// one tick / last, where last is always the bid or the ask. An instrument
// starts at a quote derived from its symbol alone (ES near 5000, NQ near
// 18000, other futures 100 to 5000, stocks 10.00 to 500.99), so the same symbol
// always starts at the same place. A market step moves each live instrument
// (one with a subscriber or a working order) by -1, 0 or +1 tick (up to the
// volatility either way, see paper/market/market_behaviour.h), and redraws sizes now
// and then, from a std::mt19937 seeded by the given seed: the same seed and
// the same calls replay the same run. While an instrument's market is closed
// (paper/market/market_hours.h) a random step leaves it still; scripted moves and a
// replay's recorded quotes move it all the same: they are what was asked for. Sizes: futures 20 to
// 400 on bid and ask, 1 to 25 a trade; other secTypes 100 to 5,000 on bid and ask, 100 to 1,000 a
// trade, in round lots. A step's ticks are encoded once per instrument and written under each
// subscriber's ticker id.
//
// Sessions own orders, their ids and their groups; a connection holds one
// session and owns its subscriptions. A protocol 1 connection gets a fresh
// session of its own, forgotten once the connection is gone and no order of
// it works. A protocol 2 session is named by the client and outlives its
// connections: its orders' reports are kept while no connection holds it and
// its catch-up gives every order's status now, in id order.
//
// Orders:
// - Accepted orders are answered "Submitted" (filled 0, remaining = quantity).
//   "MKT" fills at once at the ask (buy) or the bid (sell). "LMT" marketable
//   on arrival fills at once at that bid or ask; otherwise it rests and fills
//   at its limit once the market reaches it. "STP" triggers once the bid falls
//   to or below a sell trigger or the ask rises to or above a buy trigger (on
//   arrival too), and fills at that bid or ask: a step that jumps past the
//   trigger fills at the price it reached. Last never fills anything.
//   A limit or trigger between two ticks is kept as given: a buy limit at
//   5000.10 fills (at 5000.10) once the ask is 5000.00. Resting orders are
//   indexed by the level that fills them, so a step costs what it fills.
// - "Filled" reports filled = quantity, remaining 0 and the fill price;
//   "Cancelled" and "Rejected" report filled 0 and remaining 0 (nothing is or
//   will be working).
// - Order groups: orders submitted after a non-empty orderGroup value belong
//   to that group of the session (on whichever connection); after "" to none.
//   When one order of a group fills, the group's other working orders are
//   cancelled. At most one order of a group fills in a step; where several
//   could, a stop fills (the earliest stop), else the earliest submitted, and
//   the others are cancelled. Once an order of the group that the session is
//   currently writing to has filled, an order submitted to it afterwards
//   (before the next orderGroup write) is cancelled at once rather than left
//   working alone: the other side of an exit pair must never outlive its
//   partner's fill.
// - Order ids: any id from 1 up that the session has not used before; an id
//   counts as used once a submitOrder with it has been taken in, whether the
//   order was accepted or rejected (it is then in the catch-up), and stays
//   used for good, also once the session is forgotten or its orders dropped.
//   Refusals that keep no record: an id below 1 and an id already used. A
//   session may place any number of orders over its life.
// - Memory holds what is live: working orders, their groups, positions,
//   last prices, and the sessions with a working order, a connection, or a
//   connection lately (kMaxIdleSessions of them). Finished orders and fills
//   are in the account only: a catch-up is read from it a page at a time
//   (catchUpPage), a session away is read back from it when it connects,
//   and whether an id was used is looked up in it. Without an account of
//   its own the market keeps one in memory.
// - Late orders (protocol 2, when the late limit is not 0): an order whose
//   sentAt is more than the limit before the time handed in, or more than the
//   limit after it, is rejected with 202 and kept as "Rejected". A protocol 2
//   order without sentAt is rejected the same way: how late it is cannot be
//   told. Closing orders are never late: a protective exit is still wanted.
// - Closing orders (protocol 2, `closing`): they may only reduce the
//   account's position in their instrument and month, whoever traded it.
//   One with no position it would reduce (flat, or on the side it would
//   grow) is rejected with 203. After every fill on its instrument and
//   month, a working one that the position no longer lets fill at all is
//   cancelled with 204. When it fills it fills at most the position: the
//   rest is cancelled with 204 and its one status is "Cancelled" with the
//   part filled (filled > 0, remaining 0, the fill's price). So the paper
//   market never turns a position over with a closing order, whatever
//   groups they are in. Protocol 1 orders are never closing.
// - Attached exits (protocol 2, `exits`): checked as paper/market/attached_exits.h
//   says (201, the entry rejected whole). The exits' ids are used from the
//   moment the entry is taken in, whatever becomes of it. When the entry
//   fills, its fill places the target (LMT) and the stop (STP), closing
//   orders of the opposite side and the entry's quantity at offsets from the
//   fill price, in the exits' group of the run that sent the entry, written
//   to the account in the fill's own write; then "Filled", the target's
//   "Submitted" and the stop's, in that order, whether or not a connection
//   holds the session. An exit the market already reaches fills at once. An
//   entry that ends unfilled places none. (Entries fill whole in the paper
//   market: a part fill only ever comes to a closing order, which carries
//   no exits. At another venue an entry cancelled with a part filled places
//   its exits for that part.)
// - Positions (paper::PositionBook): per instrument and month, from every
//   fill of every session; reqPositions gives the connection every one not
//   0, then positionEnd, then one position event per change of a position
//   or of the quantity of closing orders on it, after the statuses of the
//   same call or step (position 0 when it goes flat).
// - Reasons (protocol 2): "Rejected" and "Cancelled" carry the text their
//   error gave (a group's cancel: "order 7 of group 2 filled"), kept for the
//   catch-up.
// - Runs: a connection may name its program run; order groups belong to
//   (session, run), so a run starts with no group. Every status change is
//   stamped with a change counter (kept in the account); a catch-up covers
//   what RunOpening says, and its mark is the counter after it.
// - A connection that goes: its subscriptions end; its session's working
//   orders keep working and fill, their reports are kept for the session's
//   catch-up (the blotter shows them too).
//
// Error codes (`error` event; id = the ticker or order id, -1 for none). Those
// the server itself sends are listed here too, so all of them are in one place.
//   100 protocol not spoken: below 1 or not an integer (the server closes)
//   101 a call before openConnection (ignored)
//   102 openConnection on a connection already open (ignored)
//   103 malformed session (the server closes)
//   104 session taken over by a newer connection (the server closes)
//   105 no openConnection in time after connecting, or the oldest waiting
//       connection when the waiting places are full (the server closes)
//   106 not authorised: openConnection without the workstation's token (the
//       server closes)
//   200 incomplete contract: empty symbol, secType or exchange, or a symbol or
//       secType over 64 characters; with a catalog, a contract it does not list,
//       with its reason ("ES 200209 has expired"; no ticks; an order gets
//       "Rejected")
//   201 order refused (then "Rejected"): order id below 1 or already used in
//       the session, quantity below 1, action other than "BUY"/"SELL",
//       order type other than "MKT"/"LMT"/"STP", limit without a positive
//       price, stop without a positive auxPrice; with a catalog, a limit or
//       stop that is not a whole number of the instrument's ticks; a
//       quantity above the instrument's limit per order, a limit or stop
//       above the catalog's highest price (paper/core/contract_catalog.h)
//   202 order arrived too late or too early by its sentAt (then "Rejected")
//   203 a closing order with no position it would reduce: the position is
//       flat, or on the side the order would grow (then "Rejected")
//   204 a closing order cancelled: its position went flat or to the side
//       it would grow while it worked, or was smaller than the order when it
//       filled (the rest is cancelled; "Cancelled" says what filled)
//   205 the market of the order's instrument is closed, with why and when
//       it opens (then "Rejected"; an order is never held for the open);
//       or the venue refused the order, with its text (then "Rejected")
//   206 the venue is down: orders are refused until it is back (then
//       "Rejected"); connections are told VenueState
//   207 a venue filled a closing order beyond the position (its cancel came
//       too late): the position has turned over by that much
//   300 unsubscribeQuotes of a ticker id not subscribed (nothing changes)
//   301 bad line: not a JSON object, a field missing or of the wrong type, an
//       unknown call (ignored; the connection stays usable)
//   302 line longer than 65,536 bytes (the server closes the connection)
//   303 a line left unfinished too long (the server closes the connection)
//   400 limit reached (see MarketLimits; nothing changes, an order gets
//       "Rejected", a new session is closed), or open connections (the
//       server closes the new one)
//   500 the account could not record it: an order is "Rejected" and never
//       worked, a session is refused (the server closes)
// A subscribeQuotes refused with 200 or 400 still ends what that ticker id
// was subscribed to before: its ticks would otherwise go on arriving under a
// ticker id the client now means for something else.

#include "paper/core/account.h"
#include "paper/core/contract_catalog.h"
#include "paper/market/attached_exits.h"
#include "paper/market/market_behaviour.h"
#include "paper/market/order_book.h"
#include "paper/market/position_book.h"
#include "paper/market/tick_line.h"
#include "paper/market/tick_replay.h"
#include "paper/market/venue.h"
#include "terms/error_codes.h"
#include "terms/order_status.h"
#include "workstation/protocol/protocol_codec.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace paper {

// One connection of the market; ids are never reused within a run.
using ClientId = quint64;
// One session; ids are never reused within a run.
using SessionId = quint64;

constexpr qint32 kFirstValidOrderId = 1;
constexpr qsizetype kMaxContractFieldLength = 64;
// Instruments nobody watches or trades keep their quote for a later
// subscriber, up to this many; past it the longest idle is forgotten.
constexpr int kMaxIdleInstruments = 1000;
// Sessions with no connection and no working order stay in memory, up to
// this many, for a quick return; past it the longest away is read back from
// the account when it connects again.
constexpr int kMaxIdleSessions = 1000;
// The client name shown on the blotter is cut to this.
constexpr qsizetype kMaxClientNameLength = 32;

// What keeps one client from hurting the others. Past a limit the call gets
// error 400 and changes nothing (an order is "Rejected").
struct MarketLimits {
    int subscriptionsPerClient = 1000;
    int workingPerSession = 10000;
    int working = 100000;
    // Live instruments (subscribed or with working orders), all clients together.
    int instruments = 2000;
    // Sessions with a working order. Past it a new session is refused, and
    // an order that would be a session's first working one is rejected; a
    // session the market knows is always taken up again.
    int sessions = 10000;
    // How far an order's sentAt may be from its arrival, in ms; 0: no check.
    qint64 lateMs = 2000;
};

struct Delivery {
    ClientId client = 0;
    workstation::protocol::Event event;
};

// One instrument's changes in a step, encoded once, for each subscriber
// (connection, ticker id).
struct TickFanout {
    std::vector<TickLine> lines;
    std::vector<std::pair<ClientId, qint32>> subscribers;
};

// A connection gets its ticks before its other events of the same output.
struct MarketOutput {
    std::vector<TickFanout> ticks;
    std::vector<Delivery> events;
    QStringList blotter;
};

// Which program run a protocol 2 connection is of, and what its catch-up
// covers: without run (an older control) every order of the session; with
// run and since, the working orders and those changed after the mark since;
// with run alone (the run's first connection), the working orders only.
struct RunOpening {
    std::optional<QString> run;
    std::optional<qint64> since;
};

// A session's catch-up, read a page at a time (PaperMarket::catchUpPage).
struct CatchUp {
    paper::CatchUpCursor cursor;
    // Statuses the account could not take (a write that failed), over what
    // it holds, by order id.
    std::map<qint32, workstation::protocol::OrderStatus> unrecorded;
    qint64 size = 0; // the statuses it covers, as counted when it started
    bool done() const { return cursor.done && unrecorded.empty(); }
};

// A protocol 2 connection taking up its session.
struct SessionOpening {
    ClientId client = 0; // 0: refused (see refusal)
    SessionId session = 0;
    bool resumed = false;
    qint32 nextValidId = paper::kFirstValidOrderId;
    CatchUp catchUp; // in order-id order; its mark is changeMark() once it is read
    std::optional<workstation::protocol::Error> refusal;
    QString label; // how the blotter names the session
    int workingOrders = 0;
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

// One instrument's move in a scripted step: ticks is clamped to the market's
// volatility either way (-1..+1 by default).
struct InstrumentMove {
    QString symbol;
    QString secType;
    int ticks = 0;
};

// What the market holds, for tests and the memory soak.
struct MarketCounts {
    int clients = 0;
    int sessions = 0;
    int subscriptions = 0;
    int instruments = 0;
    int idleInstruments = 0;
    int workingOrders = 0;
    int groups = 0;
    qint64 ordersTaken = 0; // order ids taken in since the market started, all sessions
};

// ---- What the console reads of the market, and hears from it ----

// An instrument the market holds, with its quote now.
struct InstrumentView {
    QString symbol;
    QString secType;
    Quote quote;
    bool live = false; // subscribed or traded: the market's steps move it
};

// A working order of any session, as the console lists it.
struct WorkingOrderView {
    quint64 sequence = 0; // the order it was accepted in, unique in a run
    SessionId session = 0;
    QString client; // the program's name, else how the blotter names the session
    qint32 orderId = 0;
    QString action; // "BUY" or "SELL"
    qint32 quantity = 0;
    QString symbol;
    QString secType;
    QString expiry;
    QString exchange;
    QString orderType;  // "MKT", "LMT" or "STP"
    float price = 0;    // a limit's price, as given
    float auxPrice = 0; // a stop's trigger, as given
    std::optional<qint32> group;
    qint64 submittedMs = 0; // the time handed in with its call
    bool closing = false;   // may only reduce the account's position
};

// A fill of any session.
struct FillView {
    quint64 sequence = 0; // the working order's
    SessionId session = 0;
    QString client;
    qint32 orderId = 0;
    QString action;
    qint32 quantity = 0;
    QString symbol;
    QString secType;
    QString expiry;
    QString exchange;
    qint64 ticksPerPoint = 0;
    float price = 0;
    qint64 priceTicks = 0; // the price in whole ticks, as the account keeps it
    qint64 feeMicros = 0;  // what the fill cost, in millionths of the account's currency
};

// Told of every change to the working orders as the market makes it, inside
// the call that made it; it must not call back into the market.
class MarketObserver {
public:
    virtual ~MarketObserver() = default;
    // Accepted and answered "Submitted".
    virtual void orderWorking(const WorkingOrderView& order) = 0;
    // Filled; orderEnded follows.
    virtual void orderFilled(const FillView& fill) = 0;
    // Filled or cancelled: no longer working.
    virtual void orderEnded(quint64 sequence) = 0;
    // A connection took up the session under this client name.
    virtual void sessionClient(SessionId session, const QString& client) = 0;
};

// The workstation over its venue: by default the paper market itself, whose
// steps and replay move the quotes; given another venue (setVenue), orders go
// to it and its quotes come from it, and steps and replay do nothing. The
// rules above about groups, closing orders, exits, reasons, the account and
// positions hold for either; a venue that answers later (paper/market/venue.h) has
// its reports taken as they come, partial fills reported "Submitted" with
// what has filled so far.
class PaperMarket : private paper::VenueListener {
public:
    static constexpr quint32 kDefaultSeed = 7496;

    explicit PaperMarket(quint32 seed = kDefaultSeed, const MarketLimits& limits = {});
    // Made with the account it journals to (as setAccount takes it), so that
    // no account of its own is made first only to be dropped; none: one in
    // memory, on that clock.
    PaperMarket(paper::Account* account, std::function<qint64()> clock, quint32 seed = kDefaultSeed,
                const MarketLimits& limits = {});
    // Over another venue from the start (see setVenue).
    PaperMarket(paper::Venue* venue, quint32 seed = kDefaultSeed, const MarketLimits& limits = {});
    ~PaperMarket() override;
    PaperMarket(const PaperMarket&) = delete;
    PaperMarket& operator=(const PaperMarket&) = delete;

    const MarketLimits& limits() const { return m_limits; }
    // Contracts are checked against the catalog and priced in its ticks; with
    // none, only that they are complete (futures in 0.25, the rest in 0.01).
    void setCatalog(const paper::ContractCatalog* catalog) { m_catalog = catalog; }
    // With an account, what is reported is written to it first: a session
    // before it is answered, an order before "Submitted" (or "Rejected"), a
    // fill before "Filled", a cancel before "Cancelled", and each group. A
    // fill that cannot be written does not happen (the order works on); an
    // order that cannot be written is refused with 500. clock: wall-clock ms
    // (the system's when empty). None: one in memory, as at the start.
    void setAccount(paper::Account* account, std::function<qint64()> clock);
    // Volatility, hours and fees (paper_market_behaviour.cpp). clock: the
    // wall-clock ms random steps ask the hours about (orders are asked
    // about at the nowMs of their call); none: always open for the steps.
    void setBehaviour(const paper::MarketBehaviour& behaviour, std::function<qint64()> clock = {});
    const paper::MarketBehaviour& behaviour() const { return m_behaviour; }
    // Takes up what is live in the account: the working orders back at
    // their levels with their sessions and groups, the positions and the
    // last prices; the rest stays there. Blotter lines.
    QStringList restore(const paper::Account& account);
    // The account's positions per instrument and month, from every fill
    // (as restore() found them, then each new one). The catalog gives their
    // multipliers; it must outlive the market.
    const paper::Positions& positions() const { return m_book.positions(); }
    void setPositionCatalog(const paper::ContractCatalog* catalog) { m_book.setCatalog(catalog); }
    // Every instrument's quote, for the account.
    std::vector<paper::LastPrice> lastPrices() const;

    // A protocol 1 connection, with a fresh session of its own; its first
    // valid order id is paper::kFirstValidOrderId.
    ClientId connectClient();
    // A protocol 2 connection taking up the named session (made when new).
    // The session is kept, and journaled, by its key (paper/core/session_key.h),
    // never by its name.
    // A session another connection holds is taken from it (the server hands
    // that connection its 104 first). nowMs: the time of the connection.
    // A connection of another run than the session's last one starts with
    // no order group: groups belong to (session, run).
    SessionOpening connectSession(const QString& name, const QString& clientName, qint64 nowMs,
                                  const RunOpening& run = {});
    // The next statuses of a catch-up, up to max, each as it stands now; the
    // catch-up is done() after the last.
    std::vector<workstation::protocol::OrderStatus> catchUpPage(CatchUp& catchUp, int max) const;
    // All of it at once, for a small one.
    std::vector<workstation::protocol::OrderStatus> catchUpAll(CatchUp catchUp) const;
    // The change counter now: a catch-up's mark once its last page is read.
    qint64 changeMark() const { return m_changes; }
    // The connection that holds a named session, or 0.
    ClientId holderOf(const QString& name) const;
    // Ends the connection's subscriptions; its session's working orders keep
    // working. nowMs: when the session was last connected.
    MarketOutput disconnectClient(ClientId client, qint64 nowMs = 0);
    bool isConnected(ClientId client) const;
    SessionId sessionOf(ClientId client) const; // 0 when not connected

    // One call from a connected client (openConnection is the server's; here
    // it is ignored). Calls from a client not connected are ignored. nowMs:
    // the time the call arrived, for the late-order rule.
    MarketOutput handle(ClientId client, const workstation::protocol::Call& call, qint64 nowMs = 0);

    // Forgets protocol 2 sessions that no connection holds, with no working
    // order, last connected keepMs or longer before nowMs: they come back as
    // new sessions, their ids still used. Blotter lines.
    QStringList forgetSessions(qint64 nowMs, qint64 keepMs);

    // One market step from the random source.
    MarketOutput step();
    // One market step with the moves given; instruments not named stay put
    // and sizes do not change. Moves of instruments that are not live are
    // ignored, as a random step would not move them either.
    MarketOutput step(const std::vector<InstrumentMove>& moves);
    quint64 stepCount() const { return m_steps; }
    // Puts a recorded quote's instrument at that quote (made, idle, when the
    // market did not hold it), sends the changes to its subscribers and fills
    // what it reaches, as a step does. Whatever the hours: it is what was
    // recorded.
    MarketOutput replay(const paper::RecordedQuote& quote);

    // The quote of an instrument the market holds, or nothing.
    std::optional<Quote> quote(const QString& symbol, const QString& secType) const;
    // The quote an instrument starts at, derived from its symbol alone, in
    // ticksPerPoint ticks a point (0: 4 for futures, 100 for the rest).
    static Quote startQuote(const QString& symbol, const QString& secType,
                            qint64 ticksPerPoint = 0);
    bool isWorking(SessionId session, qint32 orderId) const;
    MarketCounts counts() const;

    // ---- For the console ----

    // Every instrument the market holds, live or idle, by symbol and secType.
    std::vector<InstrumentView> instruments() const;
    bool isLive(const QString& symbol, const QString& secType) const;
    // Every session's working orders, in the order they were accepted.
    std::vector<WorkingOrderView> workingOrders() const;
    // The client name a session is shown under (see WorkingOrderView::client).
    QString clientOf(SessionId session) const;
    // Cancels a working order of any session: its owner is told "Cancelled"
    // now, or by its catch-up when no connection holds it. The order's group
    // is left as it is (only a fill cancels the others). Nothing for an order
    // that is not working.
    MarketOutput cancelOrder(SessionId session, qint32 orderId, const QString& why);
    // One observer at most; nullptr for none. It must outlive the market or
    // be taken away first.
    void setObserver(MarketObserver* observer) { m_observer = observer; }

    // ---- The venue (paper_market_venue.cpp) ----

    // Where orders go from now on: another venue (not owned; it must
    // outlive the market or be taken away first), or nullptr for the paper
    // market itself. Set it before the first connection and before restore.
    void setVenue(paper::Venue* venue);
    // The venue given, or nullptr while the paper market is its own venue.
    paper::Venue* venue() const { return m_venue; }
    // Whether orders go to a live counterparty, and its name ("paper" for
    // the paper market).
    bool venueIsLive() const { return m_venue && m_venue->isLive(); }
    QString venueName() const { return m_venue ? m_venue->name() : QStringLiteral("paper"); }
    bool venueIsUp() const { return !m_venue || m_venue->isUp(); }
    // Where what the venue reports outside any call goes (the server
    // delivers it); without one it is dropped, the account has it all the same.
    void setVenueOutput(std::function<void(MarketOutput&&)> sink) { m_venueSink = std::move(sink); }
    // After restore, once the venue has read back what it was handed: each
    // working order the account holds that the venue never got (the
    // workstation stopped between recording and sending it) ends Rejected,
    // since it is not sent late; one the venue cannot tell about stays
    // working, said in the blotter; one it has takes back the currency it
    // was sent in (the account does not keep it), for the exits it places.
    void takeUpFromVenue();

private:
    enum class Side { Buy, Sell };
    enum class Kind { Market, Limit, Stop };
    using State = terms::OrderStatus;
    using Key = std::pair<QString, QString>;
    // A group of a session's run ("" for a control without runs).
    using GroupKey = std::tuple<SessionId, QString, qint32>;
    using Subscriber = std::pair<ClientId, qint32>;

    struct Instrument {
        QString symbol;
        QString secType;
        Quote quote;
        std::set<Subscriber> subscribers;
        OrderBook book; // its resting limits and stops
        int working = 0;
        quint64 idleSince = 0; // 0 while live
        // Another venue's: the contract it is watched by, and whether the
        // venue has quoted it yet.
        std::optional<paper::VenueContract> watched;
        bool venueQuoted = false;
    };
    struct WorkingOrder {
        SessionId session = 0;
        qint32 orderId = 0;
        Side side = Side::Buy;
        Kind kind = Kind::Market;
        qint32 quantity = 0;
        QString expiry;       // its contract month: instruments share one series
        float limit = 0;      // a limit order's price, as given
        qint64 threshold = 0; // the limit or trigger in whole ticks, rounded the safe way
        Instrument* instrument = nullptr;
        paper::PositionBook::Key position;    // its instrument and month
        bool closing = false;                 // may only reduce the position
        std::optional<paper::ExitPlan> exits; // placed when it fills
        QString run; // the program run that submitted it: its group is that run's
        std::optional<qint32> group;
        bool resting = false; // in its instrument's book
        // At another venue: its id there, what has filled so far (and for
        // how much, in price times quantity), and the cancel asked for.
        QString venueId;
        qint32 filled = 0;
        double filledValue = 0;
        bool atVenue = false;
        std::optional<QString> cancelWhy;
        std::optional<qint32> cancelCode;
        bool cancelSent = false; // false with cancelWhy: asked again once the venue is up
        // Kept for the console's view of it.
        float trigger = 0; // a stop's trigger, as given
        QString exchange;
        QString currency; // as the program gave it; empty: the venue's own
        qint64 submittedMs = 0;
    };
    struct Session {
        QString name;        // its key; empty: a protocol 1 session
        QString journalName; // its name in the account (its key, or "p1:...")
        QString clientName;  // as the connection gave it, cut to length
        bool journaled = false;
        QString label; // how the blotter names it
        ClientId holder = 0;
        qint64 lastSeen = 0;
        std::map<qint32, quint64> working; // order id -> sequence
        qint32 highestId = 0;              // the highest id used, exits' included
        qint32 usedThrough = 0;            // ids up to it are used (their orders dropped)
        qint64 historyMark = 0;            // its catch-ups leave out what is stamped before it
        // Statuses the account could not take, kept for the catch-up and
        // so that their ids stay used.
        std::map<qint32, workstation::protocol::OrderStatus> unrecorded;
        QString run; // the run its group belongs to
        std::optional<qint32> group;
        bool groupSpent = false; // an order of the current group has filled
        quint64 idleSince = 0;   // in the idle cache since (0: not idle)
        bool afresh = false;     // read back forgotten: taken up as a new session
    };
    struct Client {
        SessionId session = 0;
        std::map<qint32, Instrument*> subscriptions;
        bool positions = false; // told each change of a position since reqPositions
    };

    ClientId newClient(SessionId session);
    SessionId newSession(const QString& name, const QString& label);
    // The named session, read back from the account when memory has let it
    // go (as forgotten when away keepMs by nowMs); 0 when neither knows it.
    SessionId findSession(const QString& name, qint64 nowMs);
    SessionId sessionFrom(const paper::SessionRecord& record);
    void dropSession(std::map<SessionId, Session>::iterator it);
    // Whether another session may have a working order.
    bool roomForWorkingSession() const;
    void forgetIfDone(SessionId id);
    void forgetSpentSessions();
    void trimIdleSessions();

    void subscribe(ClientId id, Client& client, const workstation::protocol::SubscribeQuotes& call,
                   MarketOutput& out);
    void unsubscribe(ClientId id, Client& client,
                     const workstation::protocol::UnsubscribeQuotes& call, MarketOutput& out);
    // ---- Intake (paper_market_intake.cpp) ----

    // An order that passed the checks, not yet journaled or working.
    struct Intake {
        WorkingOrder order;
        // Where it fills on arrival (the paper market's touch), if it does.
        std::optional<std::pair<float, qint64>> atOnce;
        bool cancelledAtOnce = false; // its group's order has already filled
    };
    // Checks, journals, puts to work and matches an order.
    void submit(ClientId id, Session& session, const workstation::protocol::SubmitOrder& call,
                qint64 nowMs, MarketOutput& out);
    // False (refused, kept nowhere) for an id below 1 or one used already;
    // usedBefore gets the exits' ids used before this order.
    bool idsFree(ClientId id, Session& session, const workstation::protocol::SubmitOrder& call,
                 std::set<qint32>& usedBefore, MarketOutput& out) const;
    // Every check an order passes before it is journaled; nothing (rejected,
    // with its code) when one fails.
    std::optional<Intake> checkOrder(ClientId id, Session& session,
                                     const workstation::protocol::SubmitOrder& call, qint64 nowMs,
                                     const std::set<qint32>& usedBefore, MarketOutput& out);
    // Why the order's own fields are refused (201), or ""; its side and kind.
    static QString orderProblem(const workstation::protocol::SubmitOrder& call,
                                const std::optional<paper::InstrumentTerms>& terms, Side& side,
                                Kind& kind);
    // False (refused with 500, the id not taken) when the account could not take it.
    bool journalOrder(ClientId id, Session& session, const workstation::protocol::SubmitOrder& call,
                      const WorkingOrder& order, qint32 highestBefore, MarketOutput& out);
    // In the working orders, its group and position, and reported "Submitted".
    quint64 startWorking(Session& session, const workstation::protocol::SubmitOrder& call,
                         const WorkingOrder& order, MarketOutput& out);
    // Filled or cancelled at once, or resting in its instrument's book.
    void matchOnArrival(quint64 seq, const Intake& intake, MarketOutput& out);
    void setGroup(Session& session, const workstation::protocol::OrderGroup& call,
                  MarketOutput& out);
    void sendPositions(ClientId id, Client& client, MarketOutput& out);
    // Tells the clients that asked for positions each change since the last
    // call; every call that can change one ends with it.
    void publishPositions(MarketOutput& out);

    // ---- Closing orders (paper_market_closing.cpp) ----

    // What of a closing order the position lets fill now: 0 when the
    // position is flat or on the side the order would grow.
    qint32 closable(const WorkingOrder& order) const;
    // Why a closing order may not be taken in, or "" when it may.
    QString closingRefusal(const paper::PositionBook::Key& position, Side side) const;
    // Cancels (204) the working closing orders on the position that it no
    // longer lets fill at all.
    void checkClosing(const paper::PositionBook::Key& position, MarketOutput& out);
    void cancelClosing(quint64 seq, MarketOutput& out);

    // ---- Attached exits (paper_market_exits.cpp) ----

    // Whether the session has used the id: an order's, or an exit's to come;
    // nothing when the account could not tell.
    std::optional<bool> usedId(const Session& session, qint32 orderId) const;
    // Takes the ids (the order's and its exits') as used.
    static void takeIds(Session& session, std::initializer_list<qint32> ids);
    qint32 nextValidId(const Session& session) const;
    // The target and the stop an entry's fill of `quantity` at fillTicks
    // places, not yet working.
    std::vector<WorkingOrder> planExits(const WorkingOrder& entry, qint64 fillTicks,
                                        qint32 quantity) const;
    paper::OrderRecord exitRecord(const WorkingOrder& exit, qint64 change) const;
    // Puts the planned exits to work and reports them "Submitted"; their
    // sequences, to settle once the entry's fill has had its effects.
    std::vector<quint64> placeExits(qint32 entryId, const std::vector<WorkingOrder>& exits,
                                    MarketOutput& out);
    // Exits still working fill if the market already reaches them, else rest.
    void settleExits(const std::vector<quint64>& exits, MarketOutput& out);
    static QString contractText(const paper::PositionBook::Key& position);
    static QString positionText(qint64 net);

    // The instrument, made or woken when needed; nothing when that would pass
    // the instrument limit.
    Instrument* instrument(const QString& symbol, const QString& secType, qint64 ticksPerPoint);
    int liveInstruments() const;
    void endSubscription(ClientId id, Client& client, qint32 tickerId);
    void noteIfIdle(Instrument& instrument);
    void forgetIdleInstruments();
    // The market's own account in memory, made on the first call.
    paper::Account& ownAccount();

    // The quote moved by ticks, clamped to the volatility.
    Quote moved(const Quote& quote, int ticks) const;
    // ---- Hours (paper_market_behaviour.cpp) ----
    // Why an order for secType is refused at nowMs, or "" while its market is open.
    QString closedNow(const QString& secType, qint64 nowMs) const;
    // Whether a random step moves an instrument of secType now.
    bool tradingNow(const QString& secType) const;
    // Puts each instrument at its next quote, sends the changes to its
    // subscribers, then fills what the new prices reach.
    MarketOutput apply(const std::vector<std::pair<Instrument*, Quote>>& next);
    // Sends the instrument's subscribers what changed since old, encoded once.
    static void tellChanges(const Instrument& instrument, const Quote& old, MarketOutput& out);
    // The price an order fills at now, and its ticks; nothing when it does not.
    std::optional<std::pair<float, qint64>> fillPrice(const WorkingOrder& order,
                                                      bool onArrival) const;
    static OrderBook::Trigger triggerOf(const WorkingOrder& order);
    // False when the account could not take the fill: nothing changed.
    bool fill(quint64 seq, float price, qint64 priceTicks, MarketOutput& out);
    // What a fill of quantity does, whichever venue made it: the account,
    // the position (another venue's earlier parts moved it already), the report
    // ("Filled", or "Cancelled" with the part filled and why: rest), the
    // group's other orders cancelled, the closing orders it no longer
    // allows, and the exits it places. False when the account could not
    // take it.
    // Another venue's last part of an order (quantity 0: none, it ended
    // with what filled before): its earlier parts are in the account and
    // the position already.
    struct VenuePart {
        qint32 quantity = 0;
        qint64 priceTicks = 0;
        float price = 0;
    };
    bool completeFill(quint64 seq, qint32 quantity, float price, qint64 priceTicks,
                      const QString& rest, std::optional<qint32> restCode,
                      const std::optional<VenuePart>& lastPart, MarketOutput& out);

    // ---- Another venue (paper_market_venue.cpp) ----

    // Sends a working order to the venue, or rejects it (205) when it refuses.
    void placeAtVenue(quint64 seq, MarketOutput& out);
    // The venue refused it after all: 205 with its text, then "Rejected".
    // Per session (its name in the account): the restored working orders
    // of a group, with the stamp of their last change.
    using GroupedStamps = std::map<QString, std::vector<std::pair<quint64, qint64>>>;
    void cancelSpentGroups(const paper::Account& account, const GroupedStamps& grouped,
                           MarketOutput& out);
    // byVenue: the venue refused it (else the workstation ended it unsent).
    void rejectAtVenue(quint64 seq, const QString& reason, MarketOutput& out, bool byVenue = true);
    // The venue's fills so far of an order, short of all of it: the new
    // part is journaled, moves the position and is reported "Submitted".
    void takeVenueFills(quint64 seq, qint32 filled, double averagePrice, MarketOutput& out);
    // Error 207 when the part takes a closing order past its position.
    void noteOverfill(const WorkingOrder& order, qint32 part, MarketOutput& out);
    // The order ended at the venue, with what filled: reported as its end.
    void endAtVenue(quint64 seq, qint32 filled, double averagePrice, const QString& reason,
                    MarketOutput& out);
    quint64 seqOfVenueId(const QString& venueId) const;
    // Runs fn on the output of the call under way, or on one of its own,
    // handed to the venue sink, when the venue reports outside any call.
    void withOutput(const std::function<void(MarketOutput&)>& fn);
    void watchAtVenue(Instrument& instrument, const paper::VenueContract& contract);
    void tellVenueState(bool up, const QString& why, MarketOutput& out);
    // Asks the venue for the cancel of a working order at it.
    void cancelAtVenue(quint64 seq, MarketOutput& out);
    void venueWorking(const QString& venueId, qint32 filled, double averagePrice) override;
    void venueFilled(const QString& venueId, qint32 filled, double averagePrice) override;
    void venueCancelled(const QString& venueId, qint32 filled, double averagePrice,
                        const QString& reason) override;
    void venueRejected(const QString& venueId, const QString& reason) override;
    void venueCancelRefused(const QString& venueId, const QString& reason) override;
    void venueUp(const QString& name) override;
    void venueDown(const QString& reason) override;
    void venueQuote(const paper::VenueQuote& quote) override;
    void venueQuotesRefused(const QString& symbol, const QString& reason) override;
    bool journaled(Session& session, MarketOutput& out);
    void journalFailed(const QString& what, MarketOutput& out) const;
    void journalFailed(const QString& what, SessionOpening& opening) const;
    paper::OrderRecord recordOf(const Session& session,
                                const workstation::protocol::SubmitOrder& call,
                                qint64 ticksPerPoint) const;
    // With a code, the owner hears the error first (its message is why).
    void cancel(quint64 seq, const QString& why, MarketOutput& out,
                std::optional<qint32> code = std::nullopt);
    void removeWorking(quint64 seq);

    void send(ClientId client, workstation::protocol::Event event, MarketOutput& out) const;
    // Keeps the order's status for the catch-up and tells the session's
    // connection, if one holds it.
    // `recorded` false: the account could not take it, the catch-up has it
    // from memory.
    void report(SessionId session, qint32 orderId, State state, qint32 filled, qint32 remaining,
                float price, MarketOutput& out, const QString& reason = QString(),
                bool recorded = true);
    void reject(ClientId client, SessionId session, qint32 orderId, qint32 code,
                const QString& message, MarketOutput& out);
    // A refusal kept nowhere: the order id is not taken.
    void refuseOrder(ClientId client, qint32 orderId, qint32 code, const QString& message,
                     MarketOutput& out) const;
    // The status as a session hears it: with its reason under protocol 2.
    static workstation::protocol::OrderStatus statusOf(qint32 orderId, State state, qint32 filled,
                                                       qint32 remaining, float price,
                                                       const QString& reason, bool withReason);
    static GroupKey groupOf(const WorkingOrder& order) {
        return GroupKey{order.session, order.run, order.group.value_or(0)};
    }
    // The change counter's next value, stamped on the status change about to be made.
    qint64 nextChange() { return ++m_changes; }
    QString labelOf(SessionId session) const;
    QString describe(const WorkingOrder& order) const;
    WorkingOrderView viewOf(quint64 seq, const WorkingOrder& order) const;
    WorkingOrderView viewOf(quint64 seq, const WorkingOrder& order, const QString& client) const;

    MarketLimits m_limits;
    paper::MarketBehaviour m_behaviour;
    std::function<qint64()> m_behaviourClock;
    const paper::ContractCatalog* m_catalog = nullptr;
    paper::Account* m_account = nullptr;
    std::function<qint64()> m_clock;
    paper::PositionBook m_book;
    qint64 m_runId = 0; // names this run's protocol 1 sessions in the account
    qint64 m_accountForgotAt = std::numeric_limits<qint64>::min() / 2;
    paper::OrderRecord* m_pendingReject = nullptr; // what reject() journals
    qint64 m_changes = 0;                          // the change counter (the account's)
    std::mt19937 m_random;
    quint64 m_steps = 0;
    quint64 m_nextClient = 1;
    quint64 m_nextSession = 1;
    quint64 m_nextSeq = 1;
    quint64 m_idleClock = 0;
    qint64 m_ordersTaken = 0;
    int m_workingSessions = 0;                   // sessions with a working order
    qint64 m_keepMs = 7LL * 24 * 60 * 60 * 1000; // as forgetSessions was last told
    QSet<QString> m_toldForgotten; // forgotten from memory since the account last looked
    std::unique_ptr<paper::Account> m_ownAccount; // when none is given: one in memory
    std::map<Key, Instrument> m_instruments;
    std::map<quint64, Key> m_idle; // idle instruments, oldest first
    std::map<ClientId, Client> m_clients;
    std::map<SessionId, Session> m_sessions;
    QHash<QString, SessionId> m_sessionsByName;
    std::vector<SessionId> m_spent;              // sessions to look at for forgetting
    std::map<quint64, SessionId> m_idleSessions; // by idleSince, oldest first
    quint64 m_idleSessionClock = 0;
    std::map<quint64, WorkingOrder> m_working;
    std::map<GroupKey, std::set<quint64>> m_groups; // working orders of each group
    MarketObserver* m_observer = nullptr;
    paper::Venue* m_venue = nullptr; // none: the paper market is its own venue
    std::function<void(MarketOutput&&)> m_venueSink;
    MarketOutput* m_out = nullptr; // the output of the call under way, for the venue's reports
    QHash<QString, quint64> m_byVenueId;
    // Sets the call's output for the venue's reports while it runs.
    struct OutputScope {
        PaperMarket& market;
        MarketOutput* before;
        OutputScope(PaperMarket& m, MarketOutput& out)
            : market(m)
            , before(m.m_out) {
            if (!before)
                market.m_out = &out;
        }
        ~OutputScope() { market.m_out = before; }
        OutputScope(const OutputScope&) = delete;
        OutputScope& operator=(const OutputScope&) = delete;
    };
};

} // namespace paper
