// What the venue refuses before it connects: settings it cannot use, orders
// it cannot send; and the privacy of its store and log.

#include "fix_peer.h"
#include "fixvenue/fix_venue.h"
#include "test_venue.h"
#include "testsupport/test_registry.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace fixvenue;
using namespace fixvenue::testing;

namespace {

// Feeds FixVenue settings files and orders written for each case, and checks the refusal and the
// reason in the Result it returns. No counterparty runs here, so a venue that does start stays
// down, and the tests use that to see what is decided without a session. The tests write their
// settings into one temporary folder and start their venues on differently named subfolders of it,
// which keeps one test's store out of another's.
QFileDevice::Permissions privateFolder() {
    // On Unix, Qt reports the owner's rights a second time as those of the current user, so an
    // exact comparison needs both sets. Group and other flags are left out, and any such right
    // fails it.
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
           QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
}

} // namespace

// The folder belongs to the test object, not to a single test, so its files stay until all tests
// have run. Each test therefore writes its settings file again before it starts a venue.
class VenueSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    // The venue lives only for this call; the caller gets the Result alone, which is enough for
    // settings that must be refused.
    Result startWith(const QString& settings) {
        const QString path = m_folder.filePath(QStringLiteral("venue.cfg"));
        writeText(path, settings);
        FixVenue venue;
        return venue.start(path.toStdString(),
                           m_folder.filePath(QStringLiteral("fix")).toStdString());
    }

private Q_SLOTS:
    void unusableSettingsAreRefusedWithTheReason_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("reason");
        // The usable base: each row but "no session" changes one thing in it, so the refusal can
        // only come from that change. Port 1 is never meant to be reached.
        const QString session = initiatorSettings(1, QStringLiteral("A"), QStringLiteral("B"));
        // The second session goes from A to C instead of A to B, so it has an identity of its own
        // and the count is 2.
        QTest::newRow("two sessions")
            << session + QStringLiteral("[SESSION]\nBeginString=FIX.4.2\nSenderCompID=A\n"
                                        "TargetCompID=C\nSocketConnectHost=127.0.0.1\n"
                                        "SocketConnectPort=2\n")
            << QStringLiteral("must hold exactly one session, not 2");
        // replace() and remove() change the string in place, hence the copy of session in these
        // rows.
        QTest::newRow("acceptor") << QString(session).replace(QStringLiteral("=initiator"),
                                                              QStringLiteral("=acceptor"))
                                  << QStringLiteral("ConnectionType=initiator");
        QTest::newRow("FIX 4.4") << QString(session).replace(QStringLiteral("FIX.4.2"),
                                                             QStringLiteral("FIX.4.4"))
                                 << QStringLiteral("speaks FIX.4.2, not FIX.4.4");
        QTest::newRow("no session") << QStringLiteral("[DEFAULT]\nConnectionType=initiator\n")
                                    << QStringLiteral("must hold exactly one session, not 0");
        // The text must match what initiatorSettings writes, interval included; otherwise remove()
        // changes nothing and the row tests usable settings.
        QTest::newRow("no heartbeat") << QString(session).remove(QStringLiteral("HeartBtInt=5\n"))
                                      << QStringLiteral("HeartBtInt");
    }
    void unusableSettingsAreRefusedWithTheReason() {
        QFETCH(QString, settings);
        QFETCH(QString, reason);
        const Result started = startWith(settings);
        QCOMPARE(started.refusal, Refusal::Invalid);
        // The expected reason is a fragment, so the message may say more around it.
        QVERIFY2(QString::fromStdString(started.reason).contains(reason), started.reason.c_str());
    }

    void aMissingFileIsRefused() {
        FixVenue venue;
        const Result started = venue.start("/nonexistent/venue.cfg", m_folder.path().toStdString());
        QCOMPARE(started.refusal, Refusal::Invalid);
        QVERIFY2(QString::fromStdString(started.reason).contains(QStringLiteral("/nonexistent")),
                 started.reason.c_str());
    }

    // The store and the log are private, also where they existed already
    // open to others, and where the settings place them.
    void theStoreAndTheLogAreMadePrivate() {
        // The folder is made beforehand with mode 0755, so the test sees an existing folder being
        // tightened and not just a new one created.
        const QString store = m_folder.filePath(QStringLiteral("own/store"));
        QDir().mkpath(store);
        ::chmod(store.toUtf8().constData(), 0755);
        FixVenue venue;
        const QString path = m_folder.filePath(QStringLiteral("venue.cfg"));
        writeText(path, initiatorSettings(freePort(), QStringLiteral("A"), QStringLiteral("B")) +
                            QStringLiteral("FileStorePath=") + store + QLatin1Char('\n'));
        const QString folder = m_folder.filePath(QStringLiteral("default"));
        QVERIFY(venue.start(path.toStdString(), folder.toStdString()).ok());
        venue.stop();
        QCOMPARE(QFileInfo(store).permissions(), privateFolder());
        QCOMPARE(QFileInfo(folder).permissions(), privateFolder());
        QCOMPARE(QFileInfo(folder + QStringLiteral("/log")).permissions(), privateFolder());
        // FileStorePath moved the store, so no default one may appear beside the log, which stayed
        // under the given folder.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/store")));
    }

    // A session that keeps no messages cannot say what it was handed: an
    // order it does not know may have gone out all the same.
    void withoutPersistedMessagesNothingIsSaidNeverSent() {
        const QString path = m_folder.filePath(QStringLiteral("unkept.cfg"));
        writeText(path, initiatorSettings(freePort(), QStringLiteral("A"), QStringLiteral("B")) +
                            QStringLiteral("PersistMessages=N\n"));
        FixVenue venue;
        QVERIFY(venue.start(path.toStdString(), m_folder.filePath("unkept").toStdString()).ok());
        // Five seconds ahead is after the start, so the order's age cannot be why the answer is
        // NotKnown; that leaves PersistMessages=N.
        const long long later = QDateTime::currentMSecsSinceEpoch() + 5000;
        QCOMPARE(venue.handed("X1", later), FixVenue::Handed::NotKnown);
        venue.stop();
    }

    void nothingGoesOutBeforeTheVenueIsUp() {
        FixVenue venue;
        QCOMPARE(venue.submit(limitOrder("A1", Side::Buy, 1, 100)).refusal, Refusal::NotStarted);
        const QString path = m_folder.filePath(QStringLiteral("venue.cfg"));
        // Nobody listens on that port: the venue is started but down.
        writeText(path, initiatorSettings(freePort(), QStringLiteral("A"), QStringLiteral("B")));
        QVERIFY(
            venue.start(path.toStdString(), m_folder.filePath(QStringLiteral("down")).toStdString())
                .ok());
        QVERIFY(!venue.isUp());
        QCOMPARE(venue.submit(limitOrder("A1", Side::Buy, 1, 100)).refusal, Refusal::VenueDown);
        QCOMPARE(venue.requestQuotes(Contract{"ESM6", "FUT", "202606", "CME", ""}).refusal,
                 Refusal::VenueDown);
        // The two refused submits left no trace: A1 is still unknown and the count of known orders
        // is 0.
        QCOMPARE(venue.cancel("A1").refusal, Refusal::UnknownOrder);
        QCOMPARE(venue.knownOrders(), 0);
    }

    // The number in each row picks the case of the switch in the test below, so a new row needs a
    // case with the same number.
    void ordersTheVenueCannotSendAreRefused_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no id") << 0 << QStringLiteral("ClOrdID");
        QTest::newRow("no quantity") << 1 << QStringLiteral("quantity must be at least 1, not 0");
        QTest::newRow("option") << 2 << QStringLiteral("not \"OPT\"");
        QTest::newRow("future without expiry") << 3 << QStringLiteral("expiry");
        QTest::newRow("limit without price") << 4 << QStringLiteral("limit order needs a price");
        QTest::newRow("stop without stop price") << 5 << QStringLiteral("stop price");
        QTest::newRow("delimiter in the symbol") << 6 << QStringLiteral("cannot carry");
        QTest::newRow("no symbol") << 7 << QStringLiteral("no symbol");
    }
    void ordersTheVenueCannotSendAreRefused() {
        QFETCH(int, field);
        QFETCH(QString, reason);
        FixVenue venue;
        const QString path = m_folder.filePath(QStringLiteral("venue.cfg"));
        writeText(path, initiatorSettings(freePort(), QStringLiteral("A"), QStringLiteral("B")));
        QVERIFY(
            venue.start(path.toStdString(), m_folder.filePath(QStringLiteral("bad")).toStdString())
                .ok());
        // Valid until the switch spoils one field. Left as it is, it would be refused with
        // VenueDown, as nothing listens on the port; getting Invalid shows that the order is
        // checked before the connection.
        Order order = limitOrder("B1", Side::Buy, 1, 100);
        switch (field) {
        case 0:
            order.clOrdId.clear();
            break;
        case 1:
            order.quantity = 0;
            break;
        case 2:
            order.contract.secType = "OPT";
            break;
        case 3:
            order.contract.expiry.clear();
            break;
        case 4:
            order.price = 0;
            break;
        case 5:
            // Only the type changes: the order was given a price of 100 but no stop price, and the
            // price does not stand in for it.
            order.type = OrderType::Stop;
            break;
        case 6:
            // The byte 0x01 ends a FIX field, so this symbol would put a second field, 55=NQ, into
            // the message. The literal is split because the hex escape would otherwise take in the
            // digits 55 as well.
            order.contract.symbol = "ES\x01"
                                    "55=NQ";
            break;
        case 7:
            order.contract.symbol.clear();
            break;
        }
        const Result submitted = venue.submit(order);
        QCOMPARE(submitted.refusal, Refusal::Invalid);
        QVERIFY2(QString::fromStdString(submitted.reason).contains(reason),
                 submitted.reason.c_str());
    }
};

REGISTER_TEST(VenueSettings)
#include "tst_venue_settings.moc"
