#pragma once

// The paper workstation's server: listens on 127.0.0.1 only, reads calls as
// JSON lines, hands them to the paper market and writes the market's events
// back to the clients they are for. Steps the market on a timer.
//
// A connection must open with openConnection protocol 1; it is answered
// `connected` {protocol 1, server "paper-workstation"} and `onNextValidId` 1.
// Another protocol gets error 100 and the connection is closed. A bad line
// (not JSON, a field missing or of the wrong type, an unknown call) gets an
// `error` event (301) and the connection stays usable; a line over 65,536
// bytes gets error 302 and the connection is closed. The 65th connection
// gets error 400 and is closed. (All codes: paper_market.h.)
//
// Writes are queued per socket; a client that stops reading is dropped once
// more than Options::maxPendingBytes of its events are waiting, so it cannot
// grow the server's memory without bound. Its working orders keep working, as
// for any client that goes away. Nothing one client sends or fails to read
// affects another.
//
// Blotter: one line per accepted call, fill and cancel, and a line per
// connection opened, refused, closed or dropped, through blotterLine().

#include "paper/paper_market.h"
#include "workstation/protocol_codec.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <vector>

class QTcpServer;

namespace workstation {

class PaperServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        quint16 port = 7496; // 0: any free port (see port())
        int tickMs = 250;    // 0 or less: no timer, the market steps only on step()
        quint32 seed = PaperMarket::kDefaultSeed;
        int maxConnections = 64;
        qint64 maxPendingBytes = 4 * 1024 * 1024;
    };

    static inline const QString kServerName = QStringLiteral("paper-workstation");

    explicit PaperServer(const Options& options, QObject* parent = nullptr);
    ~PaperServer() override;

    // Listens on 127.0.0.1 and starts the step timer; false (see
    // errorString()) when the port cannot be had.
    bool listen();
    bool portInUse() const { return m_portInUse; }
    QString errorString() const { return m_error; }
    quint16 port() const;

    // Connections accepted and not closed, opened or not.
    int connectionCount() const;
    PaperMarket& market() { return m_market; }
    const PaperMarket& market() const { return m_market; }

    // One market step now; returns the number of event lines queued to clients.
    int step();
    // A scripted step (see PaperMarket::step(moves)).
    int step(const std::vector<InstrumentMove>& moves);

Q_SIGNALS:
    void blotterLine(const QString& line);

private:
    struct Connection {
        quint64 serial = 0;
        QPointer<QTcpSocket> socket;
        QString peer;
        protocol::LineBuffer lines;
        ClientId client = 0; // 0 until openConnection
        bool closing = false;
    };

    void accept();
    void readFrom(Connection* connection);
    void handleLine(Connection* connection, const QByteArray& line);
    void open(Connection* connection, const protocol::OpenConnection& call);
    int deliver(MarketOutput&& output);
    void sendEvent(Connection* connection, const protocol::Event& event);
    void write(Connection* connection, const QByteArray& bytes);
    // Closes after what is queued has gone out (an error the client should see).
    void closeAfterWrite(Connection* connection, const QString& why);
    // Drops at once, discarding what is queued.
    void drop(Connection* connection, const QString& why);
    void detach(Connection* connection, const QString& why);
    void blot(const QStringList& lines);

    Options m_options;
    PaperMarket m_market;
    QTcpServer* m_server = nullptr;
    QTimer m_timer;
    QString m_error;
    bool m_portInUse = false;
    quint64 m_nextSerial = 1;
    std::unordered_map<quint64, std::unique_ptr<Connection>> m_connections;
    QHash<ClientId, Connection*> m_byClient;
};

} // namespace workstation
