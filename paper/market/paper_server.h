#pragma once

// The paper workstation's server: listens on 127.0.0.1 only, reads calls as
// JSON lines, hands them to the paper market and writes the market's events
// back to the connections they are for. Steps the market on a timer.
//
// Opening: openConnection with protocol 1 is answered `connected` {protocol 1,
// server "paper-workstation"} and `onNextValidId` 1, a fresh session for the
// connection. Protocol 2 or above is answered as protocol 2: the session it
// names (16 to 64 of A-Z a-z 0-9 - _; else error 103 and the connection is
// closed) is taken up, `connected` says whether it was `resumed`, lists the
// features offered (closingOrders, attachedExits, positions, heartbeatEcho)
// and gives the late limit and the venue ("paper"), then `onNextValidId` (one
// more than the highest order id the session has used, 1 when none), one
// `onOrderStatus` per order the catch-up covers in id order with its status
// now (see RunOpening: a connection may name its program `run` and the last
// mark it processed, `since`; a malformed run gets error 103 and is closed),
// and `caughtUp`, with the mark when the connection named a run. A protocol
// below 1 or not an integer gets error 100 and the connection is closed.
// Under protocol 1 the features' calls are unknown calls (error 301).
//
// Takeover: an openConnection naming a session that another connection holds
// first has every complete line already received on the older connection
// handled, then the older one is sent error 104 and closed, and only then is
// the newer one answered; what the older one sends later is dropped.
//
// The door: with Options::token, every openConnection, under either
// protocol, must carry that token (else error 106 "not authorised" and the
// connection is closed), and `connected` lists the feature "token". The
// token is written to its file once the port is bound and before the server
// listens, and removed when the server goes (workstation/protocol/workstation_token.h).
// A connection that has not sent openConnection yet holds one of
// Options::waitingPlaces; one accepted while all are taken closes the oldest
// waiting one (error 105), after handling what that one has sent: a waiting
// connection whose openConnection has arrived is opened, never closed for
// room. Waiting connections never count against Options::maxConnections,
// which limits the open ones (error 400 at openConnection); a protocol 2
// connection that takes its session over from an open one is never refused
// for it.
//
// The catch-up is read from the account a page at a time and written as the
// connection takes it (Options::catchUpPage statuses a turn, while less than
// Options::catchUpWindowBytes wait unwritten), yielding to the event loop
// between pages: a large one holds up neither the market step nor other
// connections nor heartbeat answers, which may come between its lines. What
// the session does meanwhile is reported live as it happens; each status of
// the catch-up is the order's status when its page was read.
//
// Liveness: a protocol 2 connection gets `heartbeat` whenever nothing was
// written to it for Options::heartbeatMs, and each `heartbeat` call it makes
// is answered at once with a heartbeat of the same seq. A connection without openConnection
// Options::openTimeoutMs after it was accepted gets error 105 and is closed;
// one whose unfinished line has waited Options::partialLineMs gets error 303
// and is closed. A protocol 2 order is checked against Options::clock for the
// late-order rule (MarketLimits::lateMs). Sessions with no connection and no
// working order are forgotten Options::sessionKeepMs after their last
// connection, by the same clock.
//
// Fairness: each connection has at most Options::linesPerTurn of its lines
// handled before every other connection with lines waiting has had its turn,
// and its input is read from the socket only as it is handled, so a flood
// waits in the kernel, not here. Writes are queued per socket; a connection
// with more than Options::maxPendingBytes of events waiting unread is closed,
// so it cannot grow the server's memory without bound. Its session's working
// orders keep working and their reports wait for its catch-up. A bad line
// gets error 301 and the connection stays usable; a line over 65,536 bytes
// gets error 302 and the connection is closed. (All codes: paper_market.h.)
//
// Blotter: one line per accepted call, fill and cancel, and a line per
// connection opened, refused, closed or dropped, through blotterLine().
//
// Market: Options::behaviour sets its volatility, hours and fees; with
// Options::replay the recorded quotes are played instead of the random walk
// (paper_server_behaviour.cpp), and pausing pauses the replay.

#include "paper/core/positions.h"
#include "paper/market/paper_market.h"
#include "paper/market/replay_player.h"
#include "terms/wire.h"
#include "workstation/protocol/protocol_codec.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTcpServer;

namespace paper {

class PaperServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        quint16 port = terms::kDefaultPort; // 0: any free port (see port())
        int tickMs = 250;                   // 0 or less: no timer, the market steps only on step()
        quint32 seed = PaperMarket::kDefaultSeed;
        // Open connections (openConnection answered); past it an openConnection
        // gets error 400 and is closed.
        int maxConnections = 64;
        // Connections accepted that have not opened yet (see above).
        int waitingPlaces = 8;
        qint64 maxPendingBytes = 4 * 1024 * 1024;
        int heartbeatMs = 500;
        int openTimeoutMs = 5000;
        int partialLineMs = 30000;
        qint64 sessionKeepMs = 7LL * 24 * 60 * 60 * 1000;
        int linesPerTurn = 64;
        int catchUpPage = 256;
        qint64 catchUpWindowBytes = 256 * 1024;
        MarketLimits limits;
        // Subscriptions and orders are checked against the contract catalog
        // as of `today` (the system's date when empty); off: only that they
        // are complete.
        bool checkContracts = true;
        std::function<QDate()> today;
        // The account the market journals to and is restored from on
        // listen(); none: the market lives in memory only. Not owned.
        paper::Account* account = nullptr;
        // How often the market's last prices are written to the account.
        int lastPricesMs = 1000;
        // The token every openConnection must carry; none: no token is asked
        // for (the executable's --no-token). Written to tokenFile, or to the
        // default file for the port bound when that is empty.
        std::optional<QString> token;
        QString tokenFile;
        // Wall-clock milliseconds since 1970-01-01 UTC, for sentAt and the
        // sessions' last connection; the system clock when empty.
        std::function<qint64()> clock;
        // How the market behaves (volatility, hours, fees); its hours are
        // told the time by `clock`.
        paper::MarketBehaviour behaviour;
        // Recorded quotes played instead of the random walk, replaySpeed
        // times as fast as recorded, on replayClock (monotonic ms; a
        // QElapsedTimer's when empty).
        std::shared_ptr<const paper::TickReplay> replay;
        double replaySpeed = 1;
        std::function<qint64()> replayClock;
        // Where orders are executed and quotes come from instead of the
        // paper market (not owned; it must outlive the server). Its
        // reports outside a call are delivered as they come; the steps and
        // the replay then do nothing.
        paper::Venue* venue = nullptr;
    };

    static inline const QString kServerName = QStringLiteral("paper-workstation");

    explicit PaperServer(const Options& options, QObject* parent = nullptr);
    ~PaperServer() override;

    // Binds 127.0.0.1, writes the token file, listens and starts the timers;
    // false (see errorString()) when the port cannot be had or the token
    // cannot be written.
    bool listen();
    bool portInUse() const { return m_portInUse; }
    bool tokenUnwritten() const { return m_tokenUnwritten; }
    // Where the token was written; empty without a token.
    QString tokenPath() const { return m_tokenPath; }
    QString errorString() const { return m_error; }
    quint16 port() const;

    // Connections accepted and not closed, opened or not.
    int connectionCount() const;
    // Those of them that have not opened yet.
    int waitingCount() const;
    PaperMarket& market() { return m_market; }
    // Positions per instrument and month from every fill: those the account
    // holds, then each new one.
    const paper::Positions& positions() const { return m_market.positions(); }
    const PaperMarket& market() const { return m_market; }

    // One market step now; returns the number of event lines queued to clients.
    int step();
    // A scripted step (see PaperMarket::step(moves)).
    int step(const std::vector<InstrumentMove>& moves);

    // ---- For the console: a session of its own, and what it may do to any ----

    // The most ticks one move takes, so a slip of the keyboard cannot hold
    // the server up for long.
    static constexpr int kMaxMoveTicks = 10000;

    // The console's own protocol 2 session, shown as "console", taken up on
    // the first call; the same opening after that. Its events come as
    // consoleEvent, never over a socket.
    const SessionOpening& openConsoleSession();
    ClientId consoleClient() const { return m_console.client; }
    // A call of the console's session, handled as if a connection had sent it.
    void consoleCall(const workstation::protocol::Call& call);
    // Cancels a working order of any session; its owner is told "Cancelled",
    // now or by its catch-up. False when the order is not working.
    bool cancelOrder(SessionId session, qint32 orderId);
    // Stops and restarts the market's timer; step() and moves still work.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Moves a live instrument by ticks (up to kMaxMoveTicks either way) as
    // that many one-tick steps in a row, each filling and cancelling what it
    // reaches as a market step does. The steps taken: 0 when the instrument
    // is not live.
    int moveInstrument(const QString& symbol, const QString& secType, int ticks);
    // The clock orders are checked against (Options::clock).
    qint64 wallClock() const { return now(); }
    // The replay being played, or nothing.
    paper::ReplayPlayer* replayPlayer() { return m_replay.get(); }

Q_SIGNALS:
    void blotterLine(const QString& line);
    // An event for the console's session.
    void consoleEvent(const workstation::protocol::Event& event);

private:
    struct Connection {
        quint64 serial = 0;
        QPointer<QTcpSocket> socket;
        QString peer;
        workstation::protocol::LineBuffer lines;
        ClientId client = 0; // 0 until openConnection
        int protocol = 0;    // the protocol spoken, once open
        bool closing = false;
        bool queued = false;   // waiting for its next turn
        bool draining = false; // its lines are being handled for a takeover
        qint64 acceptedAt = 0; // monotonic ms
        qint64 lastWriteAt = 0;
        std::optional<qint64> partialSince; // an unfinished line waits since
        QByteArray outbox;                  // what one output has for it
        // The catch-up being written, a page a turn; caughtUp ends it.
        std::optional<CatchUp> catchUp;
        bool catchUpMark = false; // caughtUp carries the mark (the connection named a run)
        qint64 caughtUpOrders = 0;
    };

    void accept();
    void readFrom(Connection* connection);
    // Handles up to budget lines, reading more from the socket as needed;
    // false when the budget ran out with more perhaps waiting.
    bool serve(Connection* connection, int budget);
    bool pull(Connection* connection);
    void queueTurn(Connection* connection);
    // Whether the event loop's present slice of line handling has time left.
    bool sliceLeft();
    void takeTurns();
    void handleLine(Connection* connection, const QByteArray& line);
    void refuseBadLine(Connection* connection, const QByteArray& line, const QString& error);
    void open(Connection* connection, const workstation::protocol::OpenConnection& call);
    // Whether the call may open: the right token, and room among the open
    // connections. Refuses (and closes) it when not.
    bool admit(Connection* connection, const workstation::protocol::OpenConnection& call);
    // Frees a waiting place for a connection just accepted.
    void makeWaitingRoom(const Connection* newcomer);
    // Handles what a waiting connection has sent, up to its openConnection.
    void settleWaiting(Connection* connection);
    void openSession(Connection* connection, const workstation::protocol::OpenConnection& call);
    void takeOver(Connection* older, Connection* newer);
    void sweep();
    // Writes a page of each catch-up under way, as the sockets take them,
    // then yields to the event loop until the next turn.
    void continueCatchUps();
    void scheduleCatchUps();
    void saveLastPrices();
    int deliver(MarketOutput&& output);
    void sendEvent(Connection* connection, const workstation::protocol::Event& event);
    void write(Connection* connection, const QByteArray& bytes);
    // Closes after what is queued has gone out (an error the client should see).
    void closeAfterWrite(Connection* connection, const QString& why);
    // Drops at once, discarding what is queued.
    void drop(Connection* connection, const QString& why);
    void detach(Connection* connection, const QString& why);
    void blot(const QStringList& lines);
    // ---- The market's behaviour (paper_server_behaviour.cpp) ----
    void setUpBehaviour();
    // Runs or stops the market's own moves: the replay, else the step timer.
    void runSteps(bool run);
    qint64 now() const; // the wall clock
    qint64 uptime() const { return m_uptime.elapsed(); }

    Options m_options;
    std::unique_ptr<paper::ContractCatalog> m_catalog;
    PaperMarket m_market;
    QTcpServer* m_server = nullptr;
    QTimer m_timer;
    QTimer m_sweepTimer;
    QTimer m_turnTimer;
    QTimer m_pricesTimer;
    QTimer m_catchUpTimer;
    QElapsedTimer m_uptime;
    QString m_error;
    bool m_portInUse = false;
    bool m_tokenUnwritten = false;
    QString m_tokenPath;
    quint64 m_nextSerial = 1;
    std::unordered_map<quint64, std::unique_ptr<Connection>> m_connections;
    QHash<ClientId, Connection*> m_byClient;
    std::deque<quint64> m_turns; // connections with lines waiting, by serial
    qint64 m_sliceEnd = 0;       // monotonic ns
    SessionOpening m_console;    // client 0 until opened
    bool m_paused = false;
    std::unique_ptr<paper::ReplayPlayer> m_replay; // plays into m_market: goes first
};

} // namespace paper
