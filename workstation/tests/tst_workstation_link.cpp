#include "fake_workstation.h"
#include "testsupport/test_registry.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using workstation::LinkStatusView;
using workstation::WorkstationLink;
namespace protocol = workstation::protocol;

using LinkAction = std::function<void(WorkstationLink&)>;
Q_DECLARE_METATYPE(LinkAction)

namespace {

const QByteArray kOpenLine = R"({"call":"openConnection","host":"","port":7496,"protocol":1})"
                             "\n";

QByteArray tick(qint32 tickerId, float price) {
    return protocol::encode(protocol::Event(protocol::PriceTick{tickerId, 1, price}));
}

// Every program event the link raises, in order, as text.
QStringList* recordEvents(WorkstationLink& link) {
    auto* log = new QStringList;
    QObject::connect(&link, &QObject::destroyed, [log] { delete log; });
    QObject::connect(&link, &WorkstationLink::onNextValidId,
                     [log](qint32 id) { log->append(QStringLiteral("nextValidId %1").arg(id)); });
    QObject::connect(
        &link, &WorkstationLink::onPriceTick, [log](qint32 id, qint32 type, float price) {
            log->append(QStringLiteral("price %1 %2 %3").arg(id).arg(type).arg(double(price)));
        });
    QObject::connect(&link, &WorkstationLink::onSizeTick,
                     [log](qint32 id, qint32 type, qint32 size) {
                         log->append(QStringLiteral("size %1 %2 %3").arg(id).arg(type).arg(size));
                     });
    QObject::connect(&link, &WorkstationLink::onOrderStatus,
                     [log](qint32 id, const QString& status, qint32 filled, qint32 remaining,
                           float avgFillPrice) {
                         log->append(QStringLiteral("status %1 %2 %3 %4 %5")
                                         .arg(id)
                                         .arg(status)
                                         .arg(filled)
                                         .arg(remaining)
                                         .arg(double(avgFillPrice)));
                     });
    return log;
}

} // namespace

class TestWorkstationLink : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeWorkstation> m_ws;
    std::unique_ptr<WorkstationLink> m_link;

    // Opens the link to the fake workstation and waits for its first line.
    bool openLink() {
        m_link->openConnection(QString(), 7496);
        if (!QTest::qWaitFor([this] { return m_ws->lines().size() == 1; }, 5000))
            return false;
        return m_ws->lines().first() == kOpenLine && m_link->statusText() == u"connected";
    }

private Q_SLOTS:
    void init() {
        m_ws = std::make_unique<FakeWorkstation>();
        QVERIFY(m_ws->listening());
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        m_link = std::make_unique<WorkstationLink>();
    }

    void cleanup() {
        m_link.reset();
        m_ws.reset();
        qunsetenv("WORKSTATION_ADDRESS");
    }

    void startsNotConnected() {
        QCOMPARE(m_link->statusText(), QStringLiteral("not connected"));
        m_link->postConnectRequest();
        QCOMPARE(m_link->statusText(), QStringLiteral("not connected; not sent: no connection"));
        QCOMPARE(m_ws->connectionCount(), 0);
    }

    void openConnectionSendsWhatTheProgramPassed_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("the programs' address") << QString() << 7496 << kOpenLine;
        QTest::newRow("another address")
            << QStringLiteral("ws.example") << 4001
            << QByteArray(
                   R"({"call":"openConnection","host":"ws.example","port":4001,"protocol":1})"
                   "\n");
    }

    void openConnectionSendsWhatTheProgramPassed() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, line);
        QSignalSpy status(m_link.get(), &WorkstationLink::statusChanged);
        m_link->openConnection(host, port);
        QTRY_COMPARE(m_ws->lines(), QList<QByteArray>{line});
        QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("connecting"));
        QCOMPARE(status.at(1).at(0).toString(), QStringLiteral("connected"));
    }

    void emptyHostMeansLoopback() {
        qunsetenv("WORKSTATION_ADDRESS");
        m_link->openConnection(QString(), m_ws->port());
        QTRY_COMPARE(m_ws->lines().size(), 1);
        QCOMPARE(m_ws->lines().first(),
                 QByteArray(R"({"call":"openConnection","host":"","port":)") +
                     QByteArray::number(m_ws->port()) + R"(,"protocol":1})" + "\n");
        QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
    }

    void callLines_data() {
        QTest::addColumn<LinkAction>("call");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("postConnectRequest")
            << LinkAction([](WorkstationLink& l) { l.postConnectRequest(); })
            << QByteArray(R"({"call":"postConnectRequest"})"
                          "\n");
        QTest::newRow("subscribeQuotes")
            << LinkAction([](WorkstationLink& l) {
                   l.subscribeQuotes(2, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
               })
            << QByteArray(
                   R"({"call":"subscribeQuotes","tickerId":2,"symbol":"ES","secType":"FUT",)"
                   R"("expiry":"200209","strike":0,"right":"","exchange":"GLOBEX","currency":""})"
                   "\n");
        QTest::newRow("unsubscribeQuotes")
            << LinkAction([](WorkstationLink& l) { l.unsubscribeQuotes(39); })
            << QByteArray(R"({"call":"unsubscribeQuotes","tickerId":39})"
                          "\n");
        QTest::newRow("submitOrder market")
            << LinkAction([](WorkstationLink& l) {
                   l.submitOrder(3030, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT",
                                 0, 0);
               })
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3030,"action":"BUY","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"MKT","price":0,"auxPrice":0})"
                   "\n");
        QTest::newRow("submitOrder limit")
            << LinkAction([](WorkstationLink& l) {
                   l.submitOrder(3040, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                                 float(4323.3), 0);
               })
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3040,"action":"SELL","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"LMT","price":4323.3,"auxPrice":0})"
                   "\n");
        QTest::newRow("submitOrder stop")
            << LinkAction([](WorkstationLink& l) {
                   l.submitOrder(3050, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "STP",
                                 0, float(4319.25));
               })
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3050,"action":"SELL","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"STP","price":0,"auxPrice":4319.25})"
                   "\n");
        QTest::newRow("orderGroup empty")
            << LinkAction([](WorkstationLink& l) { l.setOrderGroup(std::nullopt); })
            << QByteArray(R"({"call":"orderGroup","value":""})"
                          "\n");
        QTest::newRow("orderGroup number")
            << LinkAction([](WorkstationLink& l) { l.setOrderGroup(qint16(32767)); })
            << QByteArray(R"({"call":"orderGroup","value":32767})"
                          "\n");
    }

    void callLines() {
        QFETCH(LinkAction, call);
        QFETCH(QByteArray, line);
        QVERIFY(openLink());
        call(*m_link);
        QTRY_COMPARE(m_ws->lines(), (QList<QByteArray>{kOpenLine, line}));
        QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
    }

    void callsWhileConnectingFollowOpenConnectionInOrder() {
        m_link->openConnection(QString(), 7496);
        QCOMPARE(m_link->statusText(), QStringLiteral("connecting"));
        m_link->setOrderGroup(std::nullopt);
        m_link->submitOrder(3030, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0,
                            0);
        m_link->unsubscribeQuotes(2);
        QTRY_COMPARE(m_ws->lines().size(), 4);
        QCOMPARE(
            m_ws->lines(),
            (QList<QByteArray>{
                kOpenLine,
                R"({"call":"orderGroup","value":""})"
                "\n",
                R"({"call":"submitOrder","orderId":3030,"action":"BUY","quantity":1,"symbol":"ES",)"
                R"("secType":"FUT","expiry":"200209","strike":0,"right":"","exchange":"GLOBEX",)"
                R"("currency":"","orderType":"MKT","price":0,"auxPrice":0})"
                "\n",
                R"({"call":"unsubscribeQuotes","tickerId":2})"
                "\n"}));
        QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
    }

    void openConnectionWhileOpenDoesNothing() {
        m_link->openConnection(QString(), 7496);
        m_link->openConnection(QStringLiteral("elsewhere"), 1); // still connecting
        QVERIFY(openLink());
        m_link->openConnection(QString(), 7496); // connected
        m_link->postConnectRequest();
        QTRY_COMPARE(m_ws->lines().size(), 2);
        QCOMPARE(m_ws->lines().at(1), QByteArray(R"({"call":"postConnectRequest"})"
                                                 "\n"));
        QCOMPARE(m_ws->connectionCount(), 1);
        QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
    }

    void eventsRaisedInArrivalOrder_data() {
        QTest::addColumn<int>("chunk");
        QTest::newRow("all in one write") << 0;
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("in odd pieces") << 7;
    }

    void eventsRaisedInArrivalOrder() {
        QFETCH(int, chunk);
        QStringList* log = recordEvents(*m_link);
        QSignalSpy status(m_link.get(), &WorkstationLink::onOrderStatus);
        QVERIFY(openLink());
        using namespace protocol;
        QByteArray stream;
        for (const Event& e :
             {Event(Connected{1, "paper-workstation"}), Event(NextValidId{1}),
              Event(SizeTick{2, 0, 5}), Event(PriceTick{2, 1, 4323.25f}),
              Event(PriceTick{2, 2, 4323.5f}), Event(Error{7, 300, "no such subscription"}),
              Event(SizeTick{2, 3, 12}), Event(OrderStatus{3030, "Submitted", 0, 1, 0}),
              Event(OrderStatus{3030, "Filled", 1, 0, 4323.5f}), Event(PriceTick{2, 4, 4323.5f})})
            stream += encode(e);
        if (chunk == 0) {
            m_ws->send(stream);
        } else {
            for (qsizetype at = 0; at < stream.size(); at += chunk)
                m_ws->send(stream.mid(at, chunk));
        }
        const QStringList expected = {"nextValidId 1",
                                      "size 2 0 5",
                                      "price 2 1 4323.25",
                                      "price 2 2 4323.5",
                                      "size 2 3 12",
                                      "status 3030 Submitted 0 1 0",
                                      "status 3030 Filled 1 0 4323.5",
                                      "price 2 4 4323.5"};
        QTRY_COMPARE(log->size(), expected.size());
        QCOMPARE(*log, expected);
        // The parameters in the interface's order and types.
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(1), (QList<QVariant>{qint32(3030), QStringLiteral("Filled"), qint32(1),
                                                qint32(0), 4323.5f}));
        // connected and error only reach the status.
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("connected; workstation paper-workstation, protocol 1; "
                                "error 300 (id 7): no such subscription"));
    }

    void errorWithoutIdShownInStatus() {
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        QSignalSpy status(m_link.get(), &WorkstationLink::statusChanged);
        m_ws->send(protocol::Event(protocol::Error{-1, 100, "protocol 1 only"}));
        QCOMPARE(status.count(), 0);
        QTRY_COMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(),
                 QStringLiteral("connected; error 100: protocol 1 only"));
        QVERIFY(log->isEmpty());
    }

    // A workstation's text is shown on one line and cut short when long.
    void workstationTextsShownShort() {
        QVERIFY(openLink());
        m_ws->send(protocol::Event(protocol::Connected{1, "paper\nworkstation"}));
        m_ws->send(
            protocol::Event(protocol::Error{5, 201, "line one\r\nline two " + QString(300, u'x')}));
        QTRY_VERIFY(m_link->statusText().contains(u"error"));
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("connected; workstation paper workstation, protocol 1; "
                                "error 201 (id 5): line one line two ") +
                     QString(182, u'x') + QStringLiteral("..."));
    }

    void badLinesIgnored_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("note");
        QTest::newRow("not JSON") << QByteArray("hello\n") << "bad line ignored: not a JSON object";
        QTest::newRow("empty line") << QByteArray("\r\n") << "bad line ignored: not a JSON object";
        QTest::newRow("a call") << QByteArray(R"({"call":"postConnectRequest"})"
                                              "\n")
                                << "bad line ignored: missing field event";
        QTest::newRow("unknown event") << QByteArray(R"({"event":"onTickString"})"
                                                     "\n")
                                       << "bad line ignored: unknown event onTickString";
        QTest::newRow("missing field")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"price":1})"
                          "\n")
            << "bad line ignored: missing field tickType";
        QTest::newRow("wrong type")
            << QByteArray(
                   R"({"event":"onOrderStatus","orderId":"3030","status":"Filled","filled":1,)"
                   R"("remaining":0,"avgFillPrice":1})"
                   "\n")
            << "bad line ignored: field orderId must be an integer";
        QTest::newRow("fraction for a size")
            << QByteArray(R"({"event":"onSizeTick","tickerId":2,"tickType":0,"size":1.5})"
                          "\n")
            << "bad line ignored: field size must be an integer";
        QTest::newRow("price beyond float")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":1e300})"
                          "\n")
            << "bad line ignored: field price is out of range";
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"event\":\"onNextValidId\",\"orderId\":1,\"x\":\"\xc3\"}\n")
            << "bad line ignored: not valid UTF-8";
        QTest::newRow("nul bytes")
            << QByteArray("\0\0\0\n", 4) << "bad line ignored: not a JSON object";
    }

    void badLinesIgnored() {
        QFETCH(QByteArray, line);
        QFETCH(QString, note);
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        m_ws->send(line + tick(2, 101.25f));
        QTRY_COMPARE(log->size(), 1);
        QCOMPARE(log->first(), QStringLiteral("price 2 1 101.25"));
        QCOMPARE(m_link->statusText(), QStringLiteral("connected; ") + note);
        // Still working both ways.
        m_link->unsubscribeQuotes(2);
        QTRY_COMPARE(m_ws->lines().size(), 2);
        m_ws->send(tick(2, 101.5f));
        QTRY_COMPARE(log->size(), 2);
        QVERIFY(!m_ws->closed());
    }

    void lineLengthLimit_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("closes");
        QTest::newRow("65,536 bytes") << protocol::kMaxLineBytes << false;
        QTest::newRow("65,537 bytes") << protocol::kMaxLineBytes + 1 << true;
        QTest::newRow("a megabyte") << qsizetype(1 << 20) << true;
    }

    void lineLengthLimit() {
        QFETCH(qsizetype, length);
        QFETCH(bool, closes);
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        // A valid event padded to the length with an unknown field.
        QByteArray padded = R"({"event":"onNextValidId","orderId":9,"pad":"")";
        padded.insert(padded.size() - 1, QByteArray(length - padded.size() - 1, 'x'));
        padded += "}";
        QCOMPARE(padded.size(), length);
        m_ws->send(tick(2, 1) + padded + "\r\n" + tick(2, 3));
        if (!closes) {
            QTRY_COMPARE(log->size(), 3);
            QCOMPARE(log->at(1), QStringLiteral("nextValidId 9"));
            QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
            return;
        }
        QTRY_VERIFY(m_ws->closed());
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("link lost; the workstation sent a line longer than 65,536 bytes"));
        // What came before the long line was raised; nothing after it.
        QCOMPARE(*log, QStringList{"price 2 1 1"});
        m_link->postConnectRequest();
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("link lost; the workstation sent a line longer than 65,536 "
                                "bytes; not sent: no connection"));
        QCOMPARE(m_ws->lines().size(), 1);
    }

    void lostLink() {
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        QSignalSpy status(m_link.get(), &WorkstationLink::statusChanged);
        // Events sent just before the close still arrive.
        m_ws->send(tick(2, 4323.25f) + protocol::encode(protocol::Event(
                                           protocol::OrderStatus{3030, "Filled", 1, 0, 4323.5f})));
        m_ws->hangUp();
        QTRY_COMPARE(m_link->statusText(), QStringLiteral("link lost"));
        QCOMPARE(*log, (QStringList{"price 2 1 4323.25", "status 3030 Filled 1 0 4323.5"}));
        QCOMPARE(status.count(), 1);

        // Nothing more is sent, and the link does not reconnect by itself.
        m_link->submitOrder(3040, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                            4325.5f, 0);
        QCOMPARE(m_link->statusText(), QStringLiteral("link lost; not sent: no connection"));

        // Asked again, it connects afresh, and the dropped order stays dropped.
        m_link->openConnection(QString(), 7496);
        QCOMPARE(m_link->statusText(), QStringLiteral("connecting"));
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1), QList<QByteArray>{kOpenLine});
        QCOMPARE(m_ws->lines(0), QList<QByteArray>{kOpenLine});
        QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
        m_ws->send(tick(2, 4326), 1);
        QTRY_COMPARE(log->size(), 3);
    }

    void refused() {
        QStringList* log = recordEvents(*m_link);
        auto later = std::make_unique<FakeWorkstation>(); // on another port
        m_ws->stopListening();                            // nothing listens here any more
        m_link->openConnection(QString(), 7496);
        m_link->submitOrder(3030, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0,
                            0);
        QTRY_VERIFY(m_link->statusText().startsWith(u"connection refused"));
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("connection refused; not sent: no connection"));
        m_link->postConnectRequest();
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("connection refused; not sent: no connection"));
        QVERIFY(log->isEmpty());
        QCOMPARE(m_ws->connectionCount(), 0);

        // A workstation that is up by the next attempt gets the connection.
        m_ws = std::move(later);
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        QVERIFY(openLink());
        QCOMPARE(m_ws->connectionCount(), 1);
    }

    void badAddressConnectsNowhere_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::newRow("no port") << QByteArray("127.0.0.1");
        QTest::newRow("empty port") << QByteArray("127.0.0.1:");
        QTest::newRow("port text") << QByteArray("127.0.0.1:abc");
        QTest::newRow("port zero") << QByteArray("127.0.0.1:0");
        QTest::newRow("port too big") << QByteArray("127.0.0.1:70000");
        QTest::newRow("signed port") << QByteArray("127.0.0.1:+7496");
        QTest::newRow("space") << QByteArray("127.0.0.1: 7496");
    }

    void badAddressConnectsNowhere() {
        QFETCH(QByteArray, setting);
        qputenv("WORKSTATION_ADDRESS", setting);
        m_link->openConnection(QString(), 7496);
        const QString status =
            QStringLiteral("not connected; WORKSTATION_ADDRESS is not host:port: ") +
            QString::fromUtf8(setting);
        QCOMPARE(m_link->statusText(), status);
        m_link->postConnectRequest();
        QCOMPARE(m_link->statusText(), status + QStringLiteral("; not sent: no connection"));
        // With the setting mended, the next attempt is the first connection.
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        QVERIFY(openLink());
        QCOMPARE(m_ws->connectionCount(), 1);
    }

    // A slot that runs a nested event loop (as a modal box does) holds up the
    // events behind it, including those that arrive meanwhile.
    void nestedEventLoopKeepsOrder_data() {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("more events meanwhile") << false;
        QTest::newRow("more events and a close meanwhile") << true;
    }

    void nestedEventLoopKeepsOrder() {
        QFETCH(bool, hangUp);
        QVERIFY(openLink());
        auto* socket = m_link->findChild<QTcpSocket*>();
        QVERIFY(socket);
        QStringList log;
        bool waited = false;
        connect(m_link.get(), &WorkstationLink::onPriceTick, this, [&](qint32 id, qint32, float) {
            log << QStringLiteral("begin %1").arg(id);
            if (id == 1) {
                m_ws->send(tick(3, 3));
                if (hangUp)
                    m_ws->hangUp();
                waited = QTest::qWaitFor(
                    [&] {
                        return hangUp ? m_link->statusText() == u"link lost"
                                      : socket->bytesAvailable() > 0;
                    },
                    5000);
            }
            log << QStringLiteral("end %1").arg(id);
        });
        m_ws->send(tick(1, 1) + tick(2, 2));
        QTRY_COMPARE(log.size(), 6);
        QVERIFY(waited);
        QCOMPARE(log, (QStringList{"begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"}));
        QCOMPARE(m_link->statusText(),
                 hangUp ? QStringLiteral("link lost") : QStringLiteral("connected"));
    }

    // A slot may open a new connection from inside a nested loop: the old
    // connection's lines keep their place, and nothing crashes.
    void reconnectFromNestedLoop() {
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        bool lost = false;
        bool reopened = false;
        connect(m_link.get(), &WorkstationLink::onNextValidId, this, [&](qint32 id) {
            if (id != 1)
                return;
            m_ws->hangUp();
            lost = QTest::qWaitFor([&] { return m_link->statusText() == u"link lost"; }, 5000);
            m_link->openConnection(QString(), 7496);
            reopened = QTest::qWaitFor([&] { return m_ws->lines(1).size() == 1; }, 5000);
            m_ws->send(tick(5, 5), 1);
        });
        m_ws->send(protocol::encode(protocol::Event(protocol::NextValidId{1})) + tick(2, 2));
        QTRY_COMPARE(log->size(), 3);
        QVERIFY(lost);
        QVERIFY(reopened);
        QCOMPARE(*log, (QStringList{"nextValidId 1", "price 2 1 2", "price 5 1 5"}));
        QCOMPARE(m_link->statusText(), QStringLiteral("connected"));
    }

    void destroyedFromASlot() {
        QVERIFY(openLink());
        const QPointer<WorkstationLink> link(m_link.get());
        int ticks = 0;
        connect(m_link.get(), &WorkstationLink::onPriceTick, this, [&] {
            ++ticks;
            // Raised from the socket's own signal: the link goes while that is on the stack.
            delete m_link.release();
        });
        m_ws->send(tick(2, 2) + tick(2, 3));
        QTRY_VERIFY(!link);
        QCOMPARE(ticks, 1);
        QTRY_VERIFY(m_ws->closed());
    }

    void statusView() {
        LinkStatusView view(*m_link);
        QCOMPARE(view.text(), QStringLiteral("not connected"));
        QCOMPARE(view.toolTip(), QStringLiteral("not connected"));
        QVERIFY(view.frameShape() != QFrame::NoFrame);
        QCOMPARE(view.textFormat(), Qt::PlainText);
        QVERIFY(openLink());
        QCOMPARE(view.text(), QStringLiteral("connected"));
        m_ws->send(protocol::Event(protocol::Error{-1, 1, "<b>plain</b>"}));
        const QString expected = QStringLiteral("connected; error 1: <b>plain</b>");
        QTRY_COMPARE(view.text(), expected);
        QCOMPARE(view.toolTip(), expected);
    }
};

REGISTER_TEST(TestWorkstationLink)
#include "tst_workstation_link.moc"
