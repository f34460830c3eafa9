#pragma once

#include "orderdesk/platform_control.h"
#include "workstation/link_options.h"
#include "workstation/order_ledger.h"
#include "workstation/protocol_codec.h"
#include "workstation/remembered_calls.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>

class QTcpSocket;

namespace workstation {

class SessionFile;

// The workstation control on this platform: a client of a workstation process
// over TCP, speaking the line protocol (workstation/protocol_codec.h). It asks
// for protocol 2, sessions that outlive a connection, and speaks protocol 1 to
// a workstation that knows no other.
//
// Events: raised on the window's thread, one at a time, in the order their
// lines arrived. A slot may run a nested event loop (a modal box): lines that
// arrive meanwhile wait until that slot returns, so no event overtakes another
// and none is raised twice. Lines received before a connection closed are
// still raised. Heartbeats, connected, caughtUp and errors never reach the
// program: they drive the link and its status.
//
// Connecting: host "" means 127.0.0.1. WORKSTATION_ADDRESS (host:port), when
// set, replaces host and port; when it holds anything else, nothing is
// connected and the status says so.
//
// The session: kept across the program's runs, one per program and address
// (workstation/session_file.h). openConnection claims it for the address it
// resolved, and the link holds it while it lives (a later openConnection
// that resolves to another address claims that address's session instead).
// It goes with every protocol 2 openConnection and is never shown. When it
// cannot be kept (a read-only home), it lasts this run only and the status
// says so. The run name is drawn once per link, for this run.
//
// What goes out when:
// - An order goes out at once while the link is caught up or catching up
//   (the exits of a fill reported in the catch-up must not wait), with sentAt
//   from the injected clock. In any other state (not yet opened, connecting,
//   waiting for connected, stalled, between attempts, taken over) it is
//   refused: not sent, not queued, the status says so. canSubmitOrder() tells
//   beforehand. An order is never resent.
// - postConnectRequest, subscribeQuotes and unsubscribeQuotes go out at once
//   while caught up; otherwise they are remembered, also before the program
//   first calls openConnection. After every caughtUp the link sends
//   postConnectRequest if the program ever asked for it, then one
//   subscribeQuotes per ticker id held (the last one for that id). Calls made
//   during a stall go out in order if the same connection comes back to life.
// - orderGroup goes out at once while caught up; otherwise it is remembered
//   and the value in force goes out before the next order on a connection
//   that has not had it.
//
// Reconnecting: once the program has called openConnection, the link
// reconnects by itself after a refusal, a drop, a stall or an attempt with no
// connected within the connect limit: 0.5 s, doubling to 5 s, forever; the
// pause starts again from 0.5 s once a connection stayed caught up 5 s.
// openConnection during a pause tries at once. Error 104 (the session taken
// over) ends it: the link never reconnects, and says so. A protocol 2 link
// silent 2 s is stalled (orders refused, quotes not live); silent 5 s, it is
// closed and the link reconnects. All these figures come from LinkTimings.
//
// Protocol 1: a workstation that answers protocol 2 with error 100 is asked
// again at once with protocol 1, and that connection behaves as protocol 1
// (connected means caught up, no heartbeats, never stalled, no sentAt). The
// link still reconnects by itself when it drops: the program asked for a
// control that comes back, and a workstation that speaks only protocol 1 is
// no reason to strand it. Each new attempt asks for protocol 2 first, so a
// workstation upgraded meanwhile gets its sessions. The orders of a closed
// protocol 1 connection are not reported any more (each connection there is
// a session of its own): the status names those not seen final.
//
// Settling orders after a gap (protocol 2): an order written on a connection
// that then closed with no answer (no status, no error with its id) is looked
// for in the next catch-up; if it is not reported there it never arrived, and
// the link raises onOrderStatus(id, "Inactive", 0, quantity, 0) once the
// catch-up ends. When the workstation no longer knows the session (resumed
// false), every order of this run not seen final is raised "Inactive" as soon
// as the connected arrives, before the new catch-up. The status says which.
//
// What a workstation sends is never trusted: a line that does not decode is
// ignored and shown in the status; a line over 65,536 bytes closes the
// connection (and the link reconnects).
class WorkstationLink final : public PlatformControl {
    Q_OBJECT

public:
    // A short state for a small display: one or two words and how it stands.
    struct ShortState {
        enum class Level { Good, Waiting, Bad };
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
    void reqPositions() override;
    bool canSubmitOrder() const override;
    bool hasFeature(Feature feature) const override;
    qint64 lateLimitMs() const override;
    OrderFate orderFate(bool closing) const override;
    QString orderReason(qint32 orderId) const override;
    QString subscriptionReason(qint32 tickerId) const override;
    bool quotesLive() const override { return m_quotesLive; }

    // The state ("connected", "reconnecting in 2 s", "stalled: ...", ...),
    // then what else is worth knowing now, "; " between.
    QString statusText() const;
    ShortState shortState() const;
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

    void startAttempt();
    bool resolveTarget(const QString& host, qint32 port);
    // Holds the session of the resolved address (claims it the first time).
    void claimSession();
    // Ends the current attempt or connection; the link tries again after the
    // pause (or at once), unless the session was taken over.
    void endConnection(const QString& reason, bool retryAtOnce = false);
    void scheduleRetry(bool atOnce);
    void becomeLive();
    void setQuotesLive(bool live);
    void raiseInactive(const std::vector<OrderLedger::Settled>& orders, const QString& reason);

    // Writes at once when the link may, else keeps for later (stall) or not at all.
    void sendOrRemember(const protocol::Call& call);
    void write(const protocol::Call& call);
    void flushUnlessRaising();

    void onTcpConnected();
    void onSocketError();
    void onDisconnected();
    void onReadyRead();
    void onAttemptLimit();
    void onSilenceCheck();
    void heard();

    // Moves complete lines from the socket into the inbox.
    void readSocket();
    // Raises the inbox's events in order; re-entry only adds to the inbox.
    void processInbox();
    void handleLine(const Inbound& inbound);
    void handleConnected(const protocol::Connected& m, bool current);
    void handleCaughtUp(bool current);
    void handleError(const protocol::Error& m, quint64 connection);
    void handleOverflow();

    // Ends the current socket: no more of its signals reach the link.
    void dropSocket();
    void reapSockets();
    void setState(State state);
    void setNote(const QString& note);
    void remember(const QString& text);
    void publishStatus();
    QString stateText() const;
    ShortState stateShort() const; // shortState() without the refusal
    QString stateWord() const;
    qint64 now() const;

    struct SocketScope;

    LinkOptions m_options;
    QString m_client;
    QString m_run;
    std::unique_ptr<SessionFile> m_sessionFile;
    QString m_session;
    QString m_sessionNote; // why the session lasts this run only

    State m_state = State::NotConnected;
    bool m_stalled = false;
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

    QTimer m_retryTimer;
    QTimer m_attemptTimer;
    QTimer m_silenceTimer;
    QTimer m_stableTimer;
    QElapsedTimer m_lastHeard;

    RememberedCalls m_remembered;
    std::deque<QByteArray> m_heldWhileStalled;
    OrderLedger m_ledger;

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
    bool m_refused = false;     // an order was refused in the state shown
    std::deque<Message> m_messages;
    QString m_status;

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
