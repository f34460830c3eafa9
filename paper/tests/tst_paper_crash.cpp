#include "paper/core/account.h"
#include "paper/core/session_key.h"
#include "paper/testing/client/raw_client.h"
#include "paper/testing/process/paper_process.h"
#include "paper/tests/account_files.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "testsupport/test_registry.h"

using paper::Account;
using namespace paper::testing;

namespace {

constexpr int kRounds = 8;
const QStringList kSessions{QStringLiteral("crash-a-0123456789abcdef"),
                            QStringLiteral("crash-b-0123456789abcdef")};

// An order's status as a client reads it, and as the account keeps it.
struct Told {
    QString status;
    int filled = 0;
    int remaining = 0;
    float price = 0;
    bool operator==(const Told&) const = default;
};
using Orders = std::map<int, Told>; // by order id

Told toldOf(const QJsonObject& status) {
    return {status.value("status").toString(), status.value("filled").toInt(),
            status.value("remaining").toInt(), float(status.value("avgFillPrice").toDouble())};
}

bool isFinal(const QString& status) {
    return status != QLatin1String("Submitted");
}

QString describe(int id, const Told& t) {
    return QStringLiteral("order %1 %2 %3/%4 at %5")
        .arg(id)
        .arg(t.status)
        .arg(t.filled)
        .arg(t.remaining)
        .arg(double(t.price));
}

QString paperWorkstationPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/paper-workstation");
}

QJsonObject stockOrder(int orderId, const QString& action, const QString& type, double price,
                       double aux, int quantity = 1) {
    QJsonObject order = RawClient::orderCall(orderId, action, type, price, aux, quantity);
    order.insert("symbol", "AAPL");
    order.insert("secType", "STK");
    order.insert("expiry", "");
    order.insert("exchange", "INSTINET");
    order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
    return order;
}

} // namespace

// The workstation is killed with SIGKILL after a random number of reports
// and started again on the same account, round after round. Every status a
// client was told is in the account (a final one exactly, "Submitted" as it
// or what it became), and each session's catch-up reports exactly what the
// account holds. The market does not step by itself, so nothing changes
// between the kill and the catch-up: fills come from market orders, cancels
// from their group partners, rejections from bad quantities.
class PaperCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everythingToldSurvivesAKillAtAnyPoint() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        QRandomGenerator random(20260115);
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        std::map<QString, Orders> told;    // the last status each client was told
        std::map<QString, Orders> account; // the account, read after each kill
        int finals = 0;
        for (int round = 0; round < kRounds; ++round) {
            QProcess process;
            process.start(paperWorkstationPath(),
                          {"--port", "0", "--tick-ms", "3600000", "--account", path, "--headless"});
            QVERIFY(process.waitForStarted(kWaitMs));
            QByteArray out;
            const QByteArray listening = "listening on 127.0.0.1:";
            QTRY_VERIFY((out += process.readAllStandardOutput()).contains(listening));
            const qsizetype at = out.indexOf(listening) + listening.size();
            const quint16 port = out.mid(at, out.indexOf('\n', at) - at).toUShort();

            std::vector<std::unique_ptr<RawClient>> clients;
            std::map<QString, int> nextId;
            for (const QString& session : kSessions) {
                clients.push_back(std::make_unique<RawClient>());
                RawClient& c = *clients.back();
                QVERIFY(c.connectTo(port));
                c.openSession(session, "crash");
                QTRY_COMPARE(c.named("caughtUp").size(), 1);
                Orders catchUp;
                for (const QJsonObject& status : c.named("onOrderStatus"))
                    catchUp[status.value("orderId").toInt()] = toldOf(status);
                // Exactly the account, as it was when the last run was killed.
                QCOMPARE(catchUp.size(), account[session].size());
                for (const auto& [id, t] : account[session])
                    QVERIFY2(catchUp[id] == t,
                             qPrintable(describe(id, catchUp[id]) + " / " + describe(id, t)));
                for (const auto& [id, t] : catchUp)
                    told[session][id] = t;
                nextId[session] = c.named("onNextValidId").value(0).value("orderId").toInt();
            }
            for (auto& c : clients)
                c->call({{"call", "subscribeQuotes"},
                         {"tickerId", 2},
                         {"symbol", "AAPL"},
                         {"secType", "STK"},
                         {"expiry", ""},
                         {"strike", 0},
                         {"right", ""},
                         {"exchange", "INSTINET"},
                         {"currency", ""}});
            for (auto& c : clients)
                QTRY_COMPARE(c->ticksFor(2).size(), 6);
            const double bid = clients[0]->ticksFor(2).at(1).value("price").toDouble();

            // A burst of orders from each client; killed after a random
            // number of the reports it brings.
            qsizetype reportsBefore = 0;
            for (auto& c : clients)
                reportsBefore += c->named("onOrderStatus").size();
            for (size_t i = 0; i < clients.size(); ++i) {
                RawClient& c = *clients[i];
                int& id = nextId[kSessions[int(i)]];
                for (int burst = 0; burst < 3; ++burst) {
                    const int group = 1000 * round + 10 * burst + int(i);
                    c.call({{"call", "orderGroup"}, {"value", group}});
                    c.call(stockOrder(id++, "SELL", "LMT", bid + 5.0, 0));
                    c.call(stockOrder(id++, "SELL", "STP", 0, bid - 5.0));
                    if (random.bounded(2) == 0) // fills, and cancels its partners
                        c.call(stockOrder(id++, "BUY", "MKT", 0, 0));
                    c.call({{"call", "orderGroup"}, {"value", ""}});
                    c.call(stockOrder(id++, "BUY", "MKT", 0, 0, 0)); // rejected
                    c.call(stockOrder(id++, "BUY", "LMT", bid - 3.0, 0));
                }
            }
            const qsizetype killAfter = reportsBefore + 1 + random.bounded(40);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    qsizetype reports = 0;
                    for (auto& c : clients)
                        reports += c->named("onOrderStatus").size();
                    return reports >= killAfter;
                },
                kWaitMs));
            process.kill(); // SIGKILL
            QVERIFY(process.waitForFinished(kWaitMs));
            for (size_t i = 0; i < clients.size(); ++i) {
                for (const QJsonObject& status : clients[i]->named("onOrderStatus"))
                    told[kSessions[int(i)]][status.value("orderId").toInt()] = toldOf(status);
            }

            Account kept;
            QVERIFY2(kept.open(path), qPrintable(kept.errorString()));
            for (const QString& session : kSessions) {
                Orders& orders = account[session];
                orders.clear();
                for (const auto& record : kept.orders(paper::sessionKey(session)))
                    orders[record.orderId] = Told{record.status, record.filled, record.remaining(),
                                                  float(record.avgFillPrice())};
                for (const auto& [id, t] : told[session]) {
                    QVERIFY2(orders.contains(id), qPrintable(describe(id, t) + " is not kept"));
                    const Told& k = orders[id];
                    if (isFinal(t.status))
                        QVERIFY2(k == t, qPrintable(describe(id, k) + " / " + describe(id, t)));
                    else
                        QVERIFY2(k == t || isFinal(k.status), qPrintable(describe(id, k)));
                    finals += isFinal(t.status) ? 1 : 0;
                }
            }
            kept.close();
        }
        QVERIFY(finals > 0);
    }

    void aHarmedLogAfterAKillIsRefusedUntilRecovered_data() {
        QTest::addColumn<int>("harm");
        QTest::addColumn<QString>("says");
        QTest::newRow("log deleted") << int(LogHarm::Deleted) << "-wal is missing";
        QTest::newRow("log cut") << int(LogHarm::Cut) << "-wal is cut short or damaged";
        QTest::newRow("log flipped") << int(LogHarm::Flipped) << "-wal is cut short or damaged";
    }

    // Killed at a random point of a burst of orders, its log then deleted,
    // cut or with 20 bytes flipped: the workstation will not start on what
    // is left, and leaves every byte as it was, until told --recover; then
    // it keeps a copy of the files as they were and goes on from them.
    void aHarmedLogAfterAKillIsRefusedUntilRecovered() {
        QFETCH(int, harm);
        QFETCH(QString, says);
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        QRandomGenerator random(20260116 + quint32(harm));
        PaperProcess workstation(paperWorkstationPath(), {"--tick-ms", "3600000"});
        QVERIFY2(workstation.start(), qPrintable(workstation.errorString()));
        RawClient client;
        QVERIFY(client.connectTo(workstation.port()));
        client.openSession(kSessions[0], "crash");
        QTRY_COMPARE(client.named("caughtUp").size(), 1);
        int id = client.named("onNextValidId").value(0).value("orderId").toInt();
        for (int i = 0; i < 30; ++i)
            client.call(stockOrder(id++, "BUY", "LMT", 100.0 + i, 0));
        const qsizetype killAfter = 1 + random.bounded(29);
        QVERIFY(QTest::qWaitFor([&] { return client.named("onOrderStatus").size() >= killAfter; },
                                kWaitMs));
        QVERIFY(workstation.kill()); // SIGKILL
        const QString path = workstation.accountPath();
        // What the account held whole, from a copy of the files as the kill left them.
        const QTemporaryDir wholeFolder;
        const QString whole = wholeFolder.filePath("whole.sqlite");
        QVERIFY(copyAccountFiles(path, whole));
        Account wholeAccount;
        QVERIFY2(wholeAccount.open(whole), qPrintable(wholeAccount.errorString()));
        const int ordersHeld = int(wholeAccount.orders().size());
        wholeAccount.close();
        QVERIFY(harmLog(path, LogHarm(harm)));
        const QByteArray harmed = accountSnapshot(path);

        QVERIFY(!workstation.start());
        const QString refusal = workstation.errorString();
        QVERIFY2(refusal.startsWith(QStringLiteral("paper-workstation: %1 was not closed cleanly "
                                                   "and its write-ahead log %1")
                                        .arg(path) +
                                    says),
                 qPrintable(refusal));
        QVERIFY2(refusal.contains(QLatin1String("Nothing was changed.")) &&
                     refusal.contains(QLatin1String("start with --recover")),
                 qPrintable(refusal));
        QCOMPARE(accountSnapshot(path), harmed);

        QVERIFY2(workstation.start({"--recover"}), qPrintable(workstation.errorString()));
        const QStringList said =
            workstation.runLines("the account goes on from what its files hold");
        QCOMPARE(said.size(), 1);
        static const QRegularExpression summary(QStringLiteral(
            "hold: (\\d+) sessions?, (\\d+) orders? and (\\d+) fills? \\(the last (\\d+) writes? "
            "recorded (is|are) lost\\); its files as they were are kept as (.+)$"));
        const auto match = summary.match(said.first());
        QVERIFY2(match.hasMatch(), qPrintable(said.first()));
        const QString kept = match.captured(6);
        QVERIFY(kept.startsWith(path + QLatin1Char('.')));
        QCOMPARE(accountSnapshot(kept, path), harmed);
        QVERIFY(match.captured(2).toInt() <= ordersHeld);
        QVERIFY(match.captured(4).toInt() > 0);

        // Recovered, it is an account like any other: killed again, it
        // comes back whole, with what it found.
        QVERIFY(workstation.kill());
        QVERIFY2(workstation.start(), qPrintable(workstation.errorString()));
        QVERIFY(workstation.kill());
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QCOMPARE(int(account.orders().size()), match.captured(2).toInt());
    }
};

REGISTER_TEST(PaperCrashTest)
#include "tst_paper_crash.moc"
