#include "paper/testing/in_process/threaded_workstation.h"
#include "paper/testing/process/tick_probe.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "testsupport/test_registry.h"

using paper::PaperServer;
using namespace paper::testing;

namespace {

constexpr int kAbusers = 63;
// A sanitizer build runs the floods several times slower; what is proven is
// the same, only the wait is longer.
#if defined(__SANITIZE_ADDRESS__)
#define PAPER_FAULTS_SANITIZED 1
constexpr int kWaitMs = 60000;
#else
constexpr int kWaitMs = 20000;
#endif
// Ticks the probe must see in each window: enough steps to tell a rate.
constexpr qint64 kWindowTicks = 800;

QString sessionName(const char* kind, int i) {
    return QStringLiteral("%1-%2-0123456789abcdef").arg(QLatin1String(kind)).arg(i);
}

// An opening through the door: the abusers hold the token too, so it is the
// server's limits that stop them, not the door.
QByteArray openLine(const QString& session, const QString& token) {
    return QStringLiteral("{\"call\":\"openConnection\",\"host\":\"\",\"port\":7496,\"protocol\":"
                          "2,\"session\":\"%1\",\"client\":\"abuser\",\"token\":\"%2\"}\n")
        .arg(session, token)
        .toUtf8();
}

QByteArray farLimitLine(int orderId) {
    return QStringLiteral("{\"call\":\"submitOrder\",\"orderId\":%1,\"action\":\"BUY\","
                          "\"quantity\":1,\"symbol\":\"ES\",\"secType\":\"FUT\",\"expiry\":"
                          "\"200209\",\"strike\":0,\"right\":\"\",\"exchange\":\"GLOBEX\","
                          "\"currency\":\"\",\"orderType\":\"LMT\",\"price\":100,\"auxPrice\":0,"
                          "\"sentAt\":%2}\n")
        .arg(orderId)
        .arg(QDateTime::currentMSecsSinceEpoch())
        .toUtf8();
}

// One misbehaving connection, in the test's thread: it reads what it gets
// (else it would only be closed for unread output) and counts refusals.
class Abuser : public QObject {
public:
    Abuser() {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            // Counted over whole lines only: a read may end inside one.
            m_pending += socket.readAll();
            const qsizetype end = m_pending.lastIndexOf('\n') + 1;
            const QByteArrayView lines(m_pending.constData(), end);
            limitErrors += lines.count("\"code\":400");
            openTimeouts += lines.count("\"code\":105");
            caughtUp += lines.count("\"event\":\"caughtUp\"");
            m_pending.remove(0, end);
        });
    }
    void connectTo(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QTcpSocket socket;
    qint64 limitErrors = 0;
    qint64 openTimeouts = 0;
    qint64 caughtUp = 0;
    qint64 sent = 0;

private:
    QByteArray m_pending; // the unfinished line of the last read
};

using Abusers = std::vector<std::unique_ptr<Abuser>>;

// Each writes its first bytes as it connects. One that has something to say
// has said it before the next connects: the server has 8 places for
// connections yet to open, and a crowd connecting at once that has not
// spoken yet is closed for room, as idle sockets would be.
Abusers connectAbusers(quint16 port, const std::function<QByteArray(int)>& firstBytes) {
    Abusers abusers;
    for (int i = 0; i < kAbusers; ++i) {
        abusers.push_back(std::make_unique<Abuser>());
        Abuser& abuser = *abusers.back();
        abuser.connectTo(port);
        const QByteArray bytes = firstBytes(i);
        if (bytes.isEmpty())
            continue;
        abuser.socket.write(bytes);
        if (abuser.socket.waitForConnected(kWaitMs))
            while (abuser.socket.bytesToWrite() > 0 && abuser.socket.waitForBytesWritten(kWaitMs)) {
            }
    }
    return abusers;
}

qint64 sum(const Abusers& abusers, qint64 Abuser::*field) {
    qint64 total = 0;
    for (const auto& a : abusers)
        total += (*a).*field;
    return total;
}

} // namespace

// Each fault: a well-behaved client with a 39-line board measures its tick
// rate and its largest gap alone, then while 63 other connections commit the
// fault; it must go on being served (ticks, a market order filled). The
// figures are printed; the benchmark holds their targets.
class PaperFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aWellBehavedClientIsServedThroughEachFault_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("idle sockets") << QStringLiteral("idle");
        QTest::newRow("order pile") << QStringLiteral("orders");
        QTest::newRow("symbol flood") << QStringLiteral("symbols");
        QTest::newRow("call flood") << QStringLiteral("calls");
    }
    void aWellBehavedClientIsServedThroughEachFault() {
        QFETCH(QString, fault);
        PaperServer::Options options;
        options.tickMs = 25;
        options.checkContracts = false; // the probe's board trades 200209
        options.openTimeoutMs = 400;
        options.limits.workingPerSession = 50;
        options.limits.working = 1000;
        ThreadedWorkstation workstation(options);
        QVERIFY(workstation.listening());
        const quint16 port = workstation.port();

        TickProbe probe;
        const QString token = workstation.token();
        QVERIFY(probe.start(port, QStringLiteral("probe-0123456789abcdef"), 39, token));
        QTRY_VERIFY_WITH_TIMEOUT(probe.ticks() > 39 * 6, kWaitMs);
        probe.beginWindow();
        QTRY_VERIFY_WITH_TIMEOUT(probe.ticks() > 39 * 6 + kWindowTicks, kWaitMs);
        const TickProbe::Window alone = probe.endWindow();

        Abusers abusers;
        probe.beginWindow();
        const qint64 ticksBefore = probe.ticks();
        std::function<bool()> done;
        QTimer flood;
        std::unique_ptr<Abuser> newcomer;
        QByteArray block; // what the call flood writes, over and over
        if (fault == QLatin1String("idle")) {
            // They fill every slot and say nothing; a real client comes meanwhile.
            abusers = connectAbusers(port, [](int) { return QByteArray(); });
            newcomer = std::make_unique<Abuser>();
            QObject::connect(&flood, &QTimer::timeout, [&] {
                if (newcomer->caughtUp > 0 ||
                    newcomer->socket.state() != QAbstractSocket::UnconnectedState)
                    return;
                newcomer = std::make_unique<Abuser>();
                newcomer->connectTo(port);
                QObject::connect(&newcomer->socket, &QTcpSocket::connected, newcomer.get(),
                                 [n = newcomer.get(), &token] {
                                     n->socket.write(openLine(sessionName("newcomer", 0), token));
                                 });
            });
            flood.start(20);
            done = [&] {
                return sum(abusers, &Abuser::openTimeouts) == kAbusers && newcomer->caughtUp > 0;
            };
        } else if (fault == QLatin1String("orders")) {
            abusers = connectAbusers(port, [&token](int i) {
                QByteArray lines = openLine(sessionName("pile", i), token);
                for (int id = 1; id <= 60; ++id)
                    lines += farLimitLine(id);
                return lines;
            });
            // Every session's past its own cap, and the total is at its cap.
            done = [&] { return sum(abusers, &Abuser::limitErrors) >= kAbusers * 10; };
        } else if (fault == QLatin1String("symbols")) {
#ifdef PAPER_FAULTS_SANITIZED
            // Under the sanitizer the test's own 63 readers fall behind the ticks of 2,000
            // instruments, and the server rightly closes them for unread output before their
            // refusals are counted; the dev build proves this case.
            QSKIP("symbol flood: the test's readers are too slow under the sanitizer");
#endif
            abusers = connectAbusers(port, [&token](int i) {
                QByteArray lines = openLine(sessionName("symbols", i), token);
                for (int k = 1; k <= 1000; ++k)
                    lines += subscribeLine(k, QStringLiteral("S%1X%2").arg(i).arg(k));
                return lines;
            });
            // 2,000 instruments fit; the rest are refused.
            done = [&] {
                return sum(abusers, &Abuser::limitErrors) >= kAbusers * 1000 - 2000 + 39;
            };
        } else {
            while (block.size() < 64 * 1024)
                block += "{\"call\":\"unsubscribeQuotes\",\"tickerId\":77}\nnot json at all\n";
            abusers = connectAbusers(
                port, [&token](int i) { return openLine(sessionName("calls", i), token); });
            QObject::connect(&flood, &QTimer::timeout, [&] {
                for (auto& a : abusers) {
                    if (a->connected() && a->socket.bytesToWrite() < 256 * 1024) {
                        a->socket.write(block);
                        a->sent += block.size();
                    }
                }
            });
            flood.start(1);
            done = [&] {
                return std::all_of(abusers.begin(), abusers.end(),
                                   [](const auto& a) { return a->sent >= 2 * 1024 * 1024; });
            };
        }
        QVERIFY(probe.marketOrderFills(1, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(done() && probe.ticks() > ticksBefore + kWindowTicks, kWaitMs);
        const TickProbe::Window during = probe.endWindow();
        flood.stop();

        QVERIFY(!probe.closed());
        QVERIFY(probe.marketOrderFills(2, kWaitMs));
        if (fault == QLatin1String("orders"))
            QCOMPARE(workstation.counts().workingOrders, options.limits.working);
        if (fault == QLatin1String("symbols"))
            QCOMPARE(workstation.counts().instruments - workstation.counts().idleInstruments,
                     options.limits.instruments);
        qInfo("%s: the well-behaved client got %.0f ticks/s alone (largest gap %lld ms), %.0f "
              "ticks/s during the fault (%.0f%%), largest gap %lld ms",
              qPrintable(fault), alone.perSecond(), static_cast<long long>(alone.largestGapMs),
              during.perSecond(), 100.0 * during.perSecond() / std::max(1.0, alone.perSecond()),
              static_cast<long long>(during.largestGapMs));
    }
};

REGISTER_TEST(PaperFaultsTest)
#include "tst_paper_faults.moc"
