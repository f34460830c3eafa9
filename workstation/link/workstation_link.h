#pragma once

#include "orderdesk/platform_control.h"
#include "workstation/link/link_options.h"
#include "workstation/link/link_status_texts.h"
#include "workstation/link/order_ledger.h"
#include "workstation/link/remembered_calls.h"
#include "workstation/protocol/protocol_codec.h"
#include "workstation/protocol/workstation_token.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class QTcpSocket;

namespace workstation {

class SessionFile;

// The workstation control on this platform: a client of a workstation process
// over TCP, speaking the line protocol (workstation/protocol/protocol_codec.h). It asks
// for protocol 2, sessions that outlive a connection, and speaks protocol 1 to
// a workstation that knows no other.
//
// Events: raised on the window's thread, one at a time, in the order their
// lines arrived. Lines that reach the socket while earlier ones are raised
// are raised in the same pass, before the event loop runs what the slots
// posted (a repaint waits for a fill that came right behind its entry's
// Submitted, not the other way round). A slot may run a nested event loop (a modal box): lines that
// arrive meanwhile wait until that slot returns, so no event overtakes another
// and none is raised twice. Lines received before a connection closed are
// still raised. Heartbeats, connected, caughtUp and errors never reach the
// program: they drive the link and its status.
//
// Connecting: host "" means 127.0.0.1. WORKSTATION_ADDRESS (host:port, IPv6
// in brackets; workstation/link/link_address.h), when set, replaces host and
// port; when it holds anything else, nothing is connected and the status
// says why in the parser's sentence.
//
// The venue (connected.venue): in every status while connected, from the
// one table of texts (workstation/link/link_status_texts.h). Kept beside the
// session file; a connection to another venue than the one kept raises
// venueChanged once. While the workstation says its venue is down (the
// venue event, or error 206) orders are refused; error 207 about an order
// is raised as orderWarning.
//
// The session: kept across the program's runs, one per program and address
// (workstation/link/session_file.h). openConnection claims it for the address it
// resolved, and the link holds it while it lives (a later openConnection
// that resolves to another address claims that address's session instead).
// It goes with every protocol 2 openConnection and is never shown. When it
// cannot be kept (a read-only home), it lasts this run only and the status
// says so. The run name is drawn once per link, for this run.
//
// What goes out when:
// - An order goes out at once while the link is caught up or catching up
//   (the exits of a fill reported in the catch-up must not wait), with sentAt
//   from the order's options or the injected clock. In any other state (not
//   yet opened, connecting, waiting for connected, stalled, between attempts,
//   taken over) it is refused: not sent, not queued, the status says so.
//   canSubmitOrder() and orderFate() tell beforehand. An order is never resent.
// - Held closing orders (heartbeatEcho): a closing order made while the link
//   is stalled is kept with the order group in force when it was made, and
//   written, in the order made, as soon as the workstation answers again on
//   the same connection, or after a later connection's caughtUp (or just
//   before an order made during that catch-up, whichever comes first).
//   orderGoesOut(id) follows each one written. If it can never go out (the
//   session taken over), it is raised "Inactive" with the reason.
// - postConnectRequest, subscribeQuotes, unsubscribeQuotes and reqPositions
//   go out at once while caught up; otherwise they are remembered, also
//   before the program first calls openConnection. After every caughtUp the
//   link sends postConnectRequest if the program ever asked for it, then one
//   subscribeQuotes per ticker id held (the last one for that id), then
//   reqPositions if asked for and offered. Calls made during a stall go out
//   in order if the same connection comes back to life.
// - orderGroup goes out at once while caught up; otherwise it is remembered
//   and the value in force goes out before the next order on a connection
//   that has not had it.
// - What the workstation offers (features in connected) decides the rest: an
//   order is written closing only when closingOrders is listed; an entry that
//   carries exits is refused unless attachedExits is listed (never sent
//   without them); reqPositions only when positions is listed; heartbeats
//   only when heartbeatEcho is listed.
// - "At once" from a slot the link is raising means when the slot returns, or
//   at sendNow(): the calls of one event go out in one write.
//
// The door: before every attempt the link reads the workstation's token
// afresh (workstation/protocol/workstation_token.h: WORKSTATION_TOKEN_FILE, else the
// file for the port it connects to) and sends it in openConnection, under
// either protocol; with no file it connects without one. Refused (106), the
// status says "not authorised" and names the file read or looked for, and
// the link tries again on its usual pauses.
//
// Reconnecting: once the program has called openConnection, the link
// reconnects by itself after a refusal, a drop, a stall or an attempt with no
// connected within the connect limit: 0.5 s, doubling to 5 s, forever; the
// pause starts again from 0.5 s once a connection stayed caught up 5 s.
// openConnection during a pause tries at once. Error 104 (the session taken
// over) ends it: the link never reconnects, and says so. A protocol 2 link
// silent 2 s is stalled (orders refused, quotes not live); silent 5 s, it is
// closed and the link reconnects. With heartbeatEcho the link also sends a
// heartbeat whenever it has sent nothing for 500 ms: one unanswered for 2 s
// stalls the link even while events arrive, for 5 s closes it; an answer
// later than 1 s marks the quotes stale until one comes within 1 s. All these
// figures come from LinkTimings.
//
// Runs: every protocol 2 openConnection carries the link's run (drawn once
// per link) and, after its first catch-up, `since`: the mark of the last
// caughtUp whose catch-up it raised. After the run's first catch-up, the
// session's working orders this run did not write are named once
// (earlierRunOrders); their statuses were raised like any other.
//
// Protocol 1: a workstation that answers protocol 2 with error 100 is asked
// again at once with protocol 1, and that connection behaves as protocol 1
// (connected means caught up, no heartbeats, never stalled, no sentAt, no
// features). The link still reconnects by itself when it drops: the program
// asked for a control that comes back, and a workstation that speaks only
// protocol 1 is no reason to strand it. Each new attempt asks for protocol 2
// first, so a workstation upgraded meanwhile gets its sessions. The orders of
// a closed protocol 1 connection are not reported any more (each connection
// there is a session of its own): the status names those not seen final.
//
// Settling orders after a gap (protocol 2): an order written on a connection
// that then closed with no answer (no status, no error with its id) is looked
// for in the next catch-up; if it is not reported there it never arrived, and
// the link raises onOrderStatus(id, "Inactive", 0, quantity, 0) once the
// catch-up ends. When the workstation no longer knows the session (resumed
// false), every order of this run not seen final is raised "Inactive" as soon
// as the connected arrives, before the new catch-up. The status says which.
// The exits an entry carried are orders of the run from their first status
// on; until then nothing is ever raised for them.
//
// What a workstation sends is never trusted: a line that does not decode is
// ignored and shown in the status; a line over 65,536 bytes closes the
// connection (and the link reconnects); a status the link does not know is
// not raised, and a tick whose price is not a plausible price (finite, above
// 0, at most 2^22) or whose size is negative is dropped, both noted.
class WorkstationLink final : public orderdesk::PlatformControl {
    Q_OBJECT

public:
    // A short state for a small display: one or two words and how it stands.
    // From the one table of status texts (workstation/link/link_status_texts.h).
    struct ShortState {
        using Level = LinkLevel;
        QString text;
        Level level = Level::Bad;
    };
    // One thing the workstation said or the link did, with the clock's time.
    struct Message {
        qint64 at = 0; // milliseconds since 1970-01-01 UTC
        QString text;
    };

    explicit WorkstationLink(QObject* parent = nullptr);
    explicit WorkstationLink(LinkOptions options, QObject* parent = nullptr);
    ~WorkstationLink() override;

    // Drawn when the link is made: a run of the program, apart from its
    // earlier runs under the same session.
    const QString& runName() const { return m_run; }

    void openConnection(const QString& host, qint32 port) override;
    void postConnectRequest() override;
    void subscribeQuotes(qint32 tickerId, const QString& symbol, const QString& secType,
                         const QString& expiry, float strike, const QString& right,
                         const QString& exchange, const QString& currency) override;
    void unsubscribeQuotes(qint32 tickerId) override;
    void submitOrder(qint32 orderId, const QString& action, qint32 quantity, const QString& symbol,
                     const QString& secType, const QString& expiry, float strike,
                     const QString& right, const QString& exchange, const QString& currency,
                     const QString& orderType, float price, float auxPrice) override;
    void submitOrder(qint32 orderId, const QString& action, qint32 quantity, const QString& symbol,
                     const QString& secType, const QString& expiry, float strike,
                     const QString& right, const QString& exchange, const QString& currency,
                     const QString& orderType, float price, float auxPrice,
                     const OrderOptions& options) override;
    void setOrderGroup(OrderGroup group) override;
    void sendNow() override;
    void reqPositions() override;
    bool canSubmitOrder() const override;
    bool hasFeature(Feature feature) const override;
    qint64 lateLimitMs() const override;
    OrderFate orderFate(bool closing) const override;
    QString orderReason(qint32 orderId) const override;
    qint32 orderErrorCode(qint32 orderId) const override { return m_ledger.errorCode(orderId); }
    QString subscriptionReason(qint32 tickerId) const override;
    bool quotesLive() const override { return m_quotesLive; }
    Venue venue() const override { return m_venue; }
    QString venueName() const override { return m_venueName; }
    bool venueUp() const override { return m_venueUp; }

    // The state ("connected", "reconnecting in 2 s", "stalled: ...", ...),
    // then what else is worth knowing now, "; " between.
    QString statusText() const;
    ShortState shortState() const;
    // How many of the link's heartbeats (heartbeatEcho) wait for their answer.
    int heartbeatsUnanswered() const { return static_cast<int>(m_pings.size()); }
    // The last few messages, oldest first.
    QList<Message> recentMessages() const;
    // The status and the recent messages with their times, for the details.
    QString detailsText() const;

Q_SIGNALS:
    void statusChanged(const QString& text);
    // The status or the recent messages changed.
    void detailsChanged();

private:
    enum class State {
        NotConnected, // openConnection never called
        NoAddress,    // nothing to connect to: the address is not usable
        Connecting,   // TCP connect under way
        Opening,      // openConnection sent, waiting for connected
        CatchingUp,   // protocol 2: connected, waiting for caughtUp
        Live,         // caught up (protocol 2) or connected (protocol 1)
        Paused,       // between attempts
        TakenOver,    // another connection took the session: never reconnects
    };
    struct Inbound {
        QByteArray line;
        quint64 connection = 0; // which attempt's socket it came from
    };

    // An order as the program made it; what the connection offers decides,
    // when it is written, which of its options go on the wire.
    struct OrderRequest {
        protocol::SubmitOrder call; // sentAt: when the program made it
        bool closing = false;
        std::optional<protocol::AttachedExits> exits;
        std::optional<protocol::OrderGroup> group; // held: the value in force when made
    };
    // What a stall holds: a call's line (for the same connection only) or a
    // closing order (until any connection can take it).
    using StallHeld = std::variant<QByteArray, OrderRequest>;
    // Held orders just written, and those that could not be.
    struct HeldWritten {
        QList<qint32> sent;
        std::vector<OrderLedger::Settled> dropped;
    };
    enum class StallCause { Silence, NoAnswer };

    void startAttempt();
    bool resolveTarget(const QString& host, qint32 port);
    // Holds the session of the resolved address (claims it the first time).
    void claimSession();
    // Ends the current attempt or connection; the link tries again after the
    // pause (or at once), unless the session was taken over.
    void endConnection(const QString& reason, bool retryAtOnce = false);
    void scheduleRetry(bool atOnce);
    // Caught up: held orders, then the program's requests, are written.
    HeldWritten becomeLive();
    void setQuotesLive(bool live);
    void refreshQuotesLive();
    void raiseInactive(const std::vector<OrderLedger::Settled>& orders, const QString& reason);

    bool offers(Feature feature) const;
    void refuse(qint32 orderId, const QString& why);
    // Writes an order with what this connection offers, and books it.
    void writeOrder(const OrderRequest& order);
    // Writes what a stall held, in order; the caller flushes, then announces.
    HeldWritten writeHeld();
    void announce(const HeldWritten& held);
    // The held orders can never go out: raised Inactive.
    void abandonHeld(const QString& reason);
    QList<qint32> heldIds() const;

    // Writes at once when the link may, else keeps for later (stall) or not at all.
    void sendOrRemember(const protocol::Call& call);
    void write(const protocol::Call& call);
    void writeLine(const QByteArray& line);
    void flushUnlessRaising();

    void onTcpConnected();
    void onSocketError();
    void onDisconnected();
    void onReadyRead();
    void onAttemptLimit();
    // Silence and unanswered heartbeats: stall, recovery, close, stale quotes.
    // mayClose false: when the link would close, it checks again at once
    // instead, after the lines just read were handled.
    void checkLiveness(bool mayClose = true);
    void enterStall(StallCause cause);
    void leaveStall();
    void setAnswersSlow(bool slow, const QString& why);
    void onPingTimer();
    void onAnswerPoll();
    void heard();

    // Moves complete lines from the socket into the inbox.
    void readSocket();
    // Has the socket take what reached it since it last did, without waiting
    // for the event loop; true when it took something.
    bool takeArrived();
    // Raises the inbox's events in order; re-entry only adds to the inbox.
    void processInbox();
    void handleLine(const Inbound& inbound);
    void handleConnected(const protocol::Connected& m, bool current);
    void handleCaughtUp(const protocol::CaughtUp& m, bool current);
    void handleStatus(const protocol::OrderStatus& m, quint64 connection);
    // An answer to one of the link's heartbeats, taken off the line as read.
    bool takeAnswer(const QByteArray& line);
    void applyAnswers();
    void dropTick(const QString& what);
    void handleError(const protocol::Error& m, quint64 connection);
    void handleOverflow();

    // Ends the current socket: no more of its signals reach the link.
    void dropSocket();
    void reapSockets();
    void setState(State state);
    void setNote(const QString& note);
    void remember(const QString& text);
    void publishStatus();
    // The link's state as the status table names it, without the refusal.
    LinkShown shownState() const;
    QString stateText() const;
    // The venue's row while connected (paper, LIVE, not known).
    LinkShown shownVenue() const;
    QString venueText() const;
    // A connection told its venue: remembered, and a change said once.
    void takeVenue(const protocol::Connected& m);
    void handleVenueState(const protocol::VenueState& m);
    QString featuresText() const;
    // Why the workstation refused the link (106), naming the token file.
    QString notAuthorisedText() const;
    qint64 now() const;
    // The steady clock's ms (LinkOptions::steadyClock).
    qint64 steadyMs() const { return m_options.steadyClock->elapsedMs(); }

    struct SocketScope;

    LinkOptions m_options;
    QString m_client;
    QString m_run;
    std::unique_ptr<SessionFile> m_sessionFile;
    QString m_session;
    QString m_sessionNote;         // why the session lasts this run only
    std::optional<qint64> m_since; // the mark of the last catch-up this run raised
    token::Found m_door;           // the token file of the last attempt
    bool m_notAuthorised = false;  // the last attempt was refused for its token
    bool m_caughtUpOnce = false;

    // What the current (or, while away, the last) connection offers.
    unsigned m_features = 0;
    QStringList m_featureNames; // as listed, for the details
    qint64 m_lateMs = 0;
    bool m_featuresKnown = false; // a connection has answered
    int m_offeredProtocol = 0;    // the protocol of the connection that listed them

    State m_state = State::NotConnected;
    bool m_stalled = false;
    StallCause m_stallCause = StallCause::Silence;
    bool m_answersSlow = false; // heartbeatEcho: answers later than the limit, quotes stale
    bool m_quotesLive = false;
    bool m_takenOver = false;
    bool m_fallBack = false; // the next attempt asks for protocol 1
    bool m_everFailed = false;
    int m_protocol = 0;             // what the workstation answered on this connection
    bool m_attemptAnswered = false; // connected came on this attempt
    quint64 m_connection = 0;
    int m_nextPauseMs = 0;
    int m_pauseMs = 0;   // the pause under way
    int m_pauseUndo = 0; // the next pause before the last doubling

    QString m_host; // as the program passed them
    qint32 m_port = 0;
    QString m_targetHost;
    quint16 m_targetPort = 0;

    std::unique_ptr<LinkTimer> m_retryTimer;
    std::unique_ptr<LinkTimer> m_attemptTimer;
    std::unique_ptr<LinkTimer> m_silenceTimer;
    std::unique_ptr<LinkTimer> m_stableTimer;
    std::unique_ptr<LinkTimer> m_pingTimer;
    // Looks at the socket, not at the time: on a real timer whatever the clock.
    QTimer m_answerPoll;
    qint64 m_lastHeard = 0;                        // steady ms
    qint64 m_lastWrite = 0;                        // steady ms
    std::deque<std::pair<qint32, qint64>> m_pings; // unanswered heartbeats: seq, sent at
    qint32 m_pingSeq = 0;
    bool m_answersTaken = false; // answers read, not yet applied
    qint64 m_lastAnswerMs = 0;   // how long the last answer took

    RememberedCalls m_remembered;
    std::deque<StallHeld> m_heldWhileStalled;
    OrderLedger m_ledger;
    // First catch-up: working orders of ids this run does not know, by id.
    std::map<qint32, QString> m_catchUpUnknown;

    QTcpSocket* m_socket = nullptr;
    QList<QTcpSocket*> m_retired; // ended sockets, deleted when none is on the stack
    int m_socketDepth = 0;        // how many socket handlers are running
    protocol::OpenConnection m_opening;
    protocol::LineBuffer m_lines;
    std::deque<Inbound> m_inbox; // complete lines not yet handled
    qsizetype m_inboxBytes = 0;
    bool m_processing = false;
    bool m_raising = false; // a program event is being raised

    QString m_reason;    // why the last attempt or connection ended
    QString m_server;    // from the workstation's connected event
    QString m_note;      // the link's own last note
    QString m_lastError; // the last error event
    QList<qint32> m_neverArrived;
    QList<qint32> m_lostByWorkstation;
    QList<qint32> m_unreported; // protocol 1 orders whose statuses stopped with their connection
    QList<qint32> m_heldNeverSent;
    QList<qint32> m_earlierRun;
    qint64 m_ticksDropped = 0;
    bool m_tickDropNoted = false; // on this connection
    bool m_refused = false;       // an order was refused in the state shown
    std::deque<Message> m_messages;
    QString m_status;

    Venue m_venue = Venue::Unknown;
    QString m_venueName;
    bool m_venueUp = true;
    QString m_venueChange; // the venue is not the one seen before: said for this connection

    // Refused subscriptions (workstation_link_refusals.cpp).
    // Takes an error 200 or 400 about a ticker id held subscribed as that
    // subscription's refusal (and the link no longer holds it).
    void takeSubscriptionRefusal(const protocol::Error& m);
    // Forgets a refusal as the program subscribes or unsubscribes the id
    // again; true when there was one.
    bool forgetSubscriptionRefusal(qint32 tickerId);
    QHash<qint32, QString> m_refusedSubscriptions;
};

} // namespace workstation
