#pragma once

#include "orderdesk/platform_control.h"
#include "workstation/protocol_codec.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>

class QTcpSocket;

namespace workstation {

// The workstation control on this platform: a client of a workstation process
// over TCP, speaking the line protocol (workstation/protocol_codec.h).
//
// It lives on the window's thread and raises the four program events there,
// one at a time, in the order their lines arrived. A slot may run a nested
// event loop (a modal box): lines that arrive meanwhile wait until that slot
// returns, so no event overtakes another and none is raised twice.
//
// Connecting:
// - host "" means 127.0.0.1; any other host is used as given. When the
//   environment variable WORKSTATION_ADDRESS holds host:port, it replaces both;
//   when it holds anything else, nothing is connected and the status says so.
// - openConnection always sends openConnection with the host and port the
//   program passed, then the calls made while the connection was being opened,
//   in order.
// - openConnection while connecting or connected does nothing: the link already
//   open (or opening) stays as it is, and no second connection is made. After
//   the connection was refused or lost, it connects afresh.
// - A call made with no connection (never opened, refused, lost) is not sent,
//   and the status says so. The link never reconnects by itself.
//
// What a workstation sends is never trusted: a line that does not decode is
// ignored and shown in the status; a line over 65,536 bytes closes the link.
// Lines received before a connection closed are still raised.
class WorkstationLink final : public PlatformControl {
    Q_OBJECT

public:
    explicit WorkstationLink(QObject* parent = nullptr);
    ~WorkstationLink() override;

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
    void setOrderGroup(OrderGroup group) override;
    bool canSubmitOrder() const override;
    QString orderReason(qint32 orderId) const override;
    bool quotesLive() const override;

    // "not connected", "connecting", "connected", "connection refused" or
    // "link lost", followed by what last happened worth knowing ("; " between).
    QString statusText() const;

Q_SIGNALS:
    void statusChanged(const QString& text);

private:
    enum class State { NotConnected, Connecting, Connected, Refused, Lost };

    void send(const protocol::Call& call);
    void onConnected();
    void onSocketError();
    void onDisconnected();
    void onReadyRead();

    // Moves complete lines from the socket into the inbox.
    void readSocket();
    // Raises the inbox's events in order; re-entry only adds to the inbox.
    void processInbox();
    void handleLine(const QByteArray& line);
    void handleOverflow();

    // Ends the current socket: no more of its signals reach the link.
    void dropSocket();
    void reapSockets();
    void setState(State state);
    void setNote(const QString& note);
    void publishStatus();

    struct SocketScope;

    State m_state = State::NotConnected;
    QTcpSocket* m_socket = nullptr;
    QList<QTcpSocket*> m_retired; // ended sockets, deleted when none is on the stack
    int m_socketDepth = 0;        // how many socket handlers are running
    protocol::OpenConnection m_opening;
    std::deque<QByteArray> m_outbox; // calls made while connecting
    protocol::LineBuffer m_lines;
    std::deque<QByteArray> m_inbox; // complete lines not yet handled
    qsizetype m_inboxBytes = 0;
    bool m_processing = false;
    bool m_raising = false; // a program event is being raised

    QString m_reason;    // why there is no connection, when it is not plain
    QString m_server;    // from the workstation's connected event
    QString m_note;      // the link's own last note
    QString m_lastError; // the last error event
    QString m_status;
};

} // namespace workstation
