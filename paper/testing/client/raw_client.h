#pragma once

// Test helpers for the paper workstation's server over the wire: a client
// that speaks the line protocol by hand, and a server on a port of its own.

#include "paper/core/account.h"
#include "paper/market/paper_server.h"
#include "workstation/protocol/workstation_token.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

namespace paper::testing {

constexpr int kWaitMs = 5000;

// A client that speaks the line protocol by hand, so the server is tested on
// the wire exactly as it reads and writes it.
class RawClient : public QObject {
public:
    explicit RawClient(bool reads = true) {
        if (reads)
            connect(&socket, &QTcpSocket::readyRead, this, &RawClient::take);
    }

    bool connectTo(quint16 port) {
        // As a link does: the workstation's token from its file, when there is one.
        if (findsToken && !token) {
            const workstation::token::Found found = workstation::token::find(port);
            if (!found.token.isEmpty())
                token = found.token;
        }
        // Waited for in the event loop, so an in-process server can accept meanwhile.
        socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                               kWaitMs);
    }
    void send(const QByteArray& line, const QByteArray& ending = "\n") {
        socket.write(line + ending);
    }
    void call(const QJsonObject& call) { send(QJsonDocument(call).toJson(QJsonDocument::Compact)); }
    // An openConnection, with the token when the client has one.
    void opening(QJsonObject call) {
        if (token)
            call.insert("token", *token);
        this->call(call);
    }
    void open(int protocol = 1) {
        opening({{"call", "openConnection"}, {"host", ""}, {"port", 7496}, {"protocol", protocol}});
    }
    void subscribe(int tickerId, const QString& symbol = QStringLiteral("ES"),
                   const QString& exchange = QStringLiteral("GLOBEX")) {
        call({{"call", "subscribeQuotes"},
              {"tickerId", tickerId},
              {"symbol", symbol},
              {"secType", "FUT"},
              {"expiry", "200209"},
              {"strike", 0},
              {"right", ""},
              {"exchange", exchange},
              {"currency", ""}});
    }
    // A protocol 2 opening of the named session.
    void openSession(const QString& session, const QString& client = QStringLiteral("test"),
                     int protocol = 2) {
        speaks2 = protocol >= 2;
        opening({{"call", "openConnection"},
                 {"host", ""},
                 {"port", 7496},
                 {"protocol", protocol},
                 {"session", session},
                 {"client", client}});
    }
    // A protocol 2 opening of the named session in a program run, with the
    // last mark that run has processed when there is one.
    void openRun(const QString& session, const QString& run, std::optional<qint64> since = {},
                 const QString& client = QStringLiteral("test")) {
        speaks2 = true;
        QJsonObject open{
            {"call", "openConnection"}, {"host", ""},       {"port", 7496}, {"protocol", 2},
            {"session", session},       {"client", client}, {"run", run}};
        if (since)
            open.insert("since", *since);
        opening(open);
    }
    static QJsonObject orderCall(int orderId, const QString& action, const QString& type,
                                 double price = 0, double auxPrice = 0, int quantity = 1) {
        return {{"call", "submitOrder"}, {"orderId", orderId},  {"action", action},
                {"quantity", quantity},  {"symbol", "ES"},      {"secType", "FUT"},
                {"expiry", "200209"},    {"strike", 0},         {"right", ""},
                {"exchange", "GLOBEX"},  {"currency", ""},      {"orderType", type},
                {"price", price},        {"auxPrice", auxPrice}};
    }
    // Under protocol 2 it carries sentAt: now, by the system clock.
    void order(int orderId, const QString& action, const QString& type, double price = 0,
               double auxPrice = 0, int quantity = 1) {
        QJsonObject order = orderCall(orderId, action, type, price, auxPrice, quantity);
        if (speaks2)
            order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
        call(order);
    }
    // A protocol 2 closing order, sent now.
    void closingOrder(int orderId, const QString& action, const QString& type, double price = 0,
                      double auxPrice = 0, int quantity = 1) {
        QJsonObject order = orderCall(orderId, action, type, price, auxPrice, quantity);
        order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
        order.insert("closing", true);
        call(order);
    }
    // A protocol 2 order, sent at the given time by the client's clock.
    void orderSentAt(qint64 sentAt, int orderId, const QString& action, const QString& type,
                     double price = 0, double auxPrice = 0) {
        QJsonObject order = orderCall(orderId, action, type, price, auxPrice);
        order.insert("sentAt", sentAt);
        call(order);
    }

    QList<QJsonObject> named(const QString& event) const {
        QList<QJsonObject> found;
        for (const QJsonObject& e : events) {
            if (e.value("event").toString() == event)
                found << e;
        }
        return found;
    }
    QList<QJsonObject> ticksFor(int tickerId) const {
        QList<QJsonObject> found;
        for (const QJsonObject& e : events) {
            const QString name = e.value("event").toString();
            if ((name == "onPriceTick" || name == "onSizeTick") &&
                e.value("tickerId").toInt() == tickerId)
                found << e;
        }
        return found;
    }
    QStringList statuses(int orderId) const {
        QStringList found;
        for (const QJsonObject& e : named("onOrderStatus")) {
            if (e.value("orderId").toInt() == orderId)
                found << e.value("status").toString();
        }
        return found;
    }
    // The events from the given index on, by name only.
    QStringList namesFrom(qsizetype from) const {
        QStringList names;
        for (qsizetype i = from; i < events.size(); ++i)
            names << events[i].value("event").toString();
        return names;
    }
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    bool speaks2 = false;
    // What its openings carry as the workstation's token; connectTo reads
    // it from the workstation's file unless told not to.
    std::optional<QString> token;
    bool findsToken = true;
    QList<QJsonObject> events;
    qsizetype badLines = 0;

private:
    void take() {
        m_pending += socket.readAll();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(m_pending.left(end));
            m_pending.remove(0, end + 1);
            if (doc.isObject())
                events << doc.object();
            else
                ++badLines;
        }
    }
    QByteArray m_pending;
};

// What the paper workstation lists in a protocol 2 `connected`.
inline QJsonArray offeredFeatures() {
    return {"closingOrders", "attachedExits", "positions", "heartbeatEcho"};
}

inline PaperServer::Options quietOptions() {
    PaperServer::Options options;
    options.port = 0;   // the test reads the port it got
    options.tickMs = 0; // the test steps the market itself
    // The fixtures trade a month long expired; the catalog has tests of its own.
    options.checkContracts = false;
    return options;
}

// A server on a port of its own, with its blotter kept.
struct Served {
    // Before the server: it may still print while it stops.
    QStringList blotter;
    PaperServer server;

    explicit Served(const PaperServer::Options& options = quietOptions())
        : server(options) {
        QObject::connect(&server, &PaperServer::blotterLine,
                         [this](const QString& line) { blotter << line; });
    }
    bool blotterHas(const QString& text) const {
        return std::any_of(blotter.begin(), blotter.end(),
                           [&](const QString& line) { return line.contains(text); });
    }
};

// A paper workstation on an account file; destroyed, it stops as a process
// would, and another takes the same file up.
struct Journaled {
    paper::Account account;
    std::unique_ptr<Served> served;

    bool start(const QString& path, PaperServer::Options options = quietOptions()) {
        if (!account.open(path))
            return false;
        options.account = &account;
        served = std::make_unique<Served>(options);
        return served->server.listen();
    }
    PaperServer& server() { return served->server; }
};

// Waits for the client's next caughtUp (the times-th of its life).
inline bool caughtUpOn(const RawClient& client, qsizetype times = 1) {
    return QTest::qWaitFor([&] { return client.named("caughtUp").size() >= times; }, kWaitMs);
}

inline bool openedOn(RawClient& client, quint16 port) {
    if (!client.connectTo(port))
        return false;
    client.open();
    return QTest::qWaitFor([&] { return client.named("onNextValidId").size() == 1; }, kWaitMs);
}

} // namespace paper::testing
