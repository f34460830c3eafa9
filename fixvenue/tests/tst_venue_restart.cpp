// The venue killed (its process, SIGKILL) between an order going out and
// its report coming back, then started again on the same message store: the
// order is not sent again, and its report is not lost (QuickFIX's store and
// resend). Also what the store gives back after a clean stop.

#include "fix_peer.h"
#include "fix_relay.h"
#include "probe_process.h"
#include "testsupport/test_registry.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace fixvenue::testing;

class VenueRestart : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PeerProcess> m_executor;
    std::unique_ptr<FixRelay> m_relay;
    std::unique_ptr<ProbeProcess> m_probe;

    QString path(const QString& name) const { return m_folder->filePath(name); }
    void startProbe() {
        m_probe->start(path(QStringLiteral("venue.cfg")), path(QStringLiteral("venue")));
    }
    // How many NewOrderSingles for `id` went to the counterparty, resends
    // included.
    int ordersSent(const QByteArray& id) const {
        const QByteArray start("8=FIX.4.2\x01");
        const QByteArray& sent = m_relay->sentUp();
        int count = 0;
        for (qsizetype at = sent.indexOf(start); at >= 0;) {
            const qsizetype next = sent.indexOf(start, at + 1);
            const QByteArray message = sent.mid(at, next < 0 ? -1 : next - at);
            if (message.contains("\x01"
                                 "35=D\x01") &&
                message.contains("\x01"
                                 "11=" +
                                 id + '\x01'))
                ++count;
            at = next;
        }
        return count;
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        m_executor = std::make_unique<PeerProcess>(QStringLiteral("executor"), path("executor"),
                                                   QStringLiteral("EXECUTOR"),
                                                   QStringList{QStringLiteral("CLIENT1")});
        m_executor->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_executor->isListening(), 10000);
        m_relay = std::make_unique<FixRelay>(m_executor->port());
        writeText(path(QStringLiteral("venue.cfg")),
                  initiatorSettings(m_relay->port(), QStringLiteral("CLIENT1"),
                                    QStringLiteral("EXECUTOR")));
        m_probe = std::make_unique<ProbeProcess>();
        startProbe();
        QTRY_VERIFY_WITH_TIMEOUT(m_probe->has(QStringLiteral("up EXECUTOR")), 10000);
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_probe)
            qWarning() << "probe:" << m_probe->lines;
        m_probe.reset();
        m_relay.reset();
        m_executor.reset();
        m_folder.reset();
    }

    void killedBeforeTheReportTheOrderIsNeitherSentAgainNorLost() {
        m_relay->deafenAfter("\x01"
                             "11=R1\x01");
        m_probe->send(QStringLiteral("submit R1 BUY 2 LMT 4321.5"));
        QTRY_VERIFY(m_probe->has(QStringLiteral("sent R1")));
        // executor has filled it and sent its report; the venue has not read it.
        QTRY_VERIFY_WITH_TIMEOUT(m_relay->dropped().contains("\x01"
                                                             "35=8\x01"),
                                 10000);
        QVERIFY(!m_probe->has(QStringLiteral("filled R1 2 4321.5")));
        m_probe->kill();

        startProbe();
        QTRY_VERIFY_WITH_TIMEOUT(m_probe->has(QStringLiteral("filled R1 2 4321.5")), 15000);
        QVERIFY(m_probe->has(QStringLiteral("known 1")));
        QCOMPARE(ordersSent("R1"), 1);
        // The store still knows the id: it is not taken again.
        m_probe->send(QStringLiteral("submit R1 BUY 2 LMT 4321.5"));
        QTRY_VERIFY(!m_probe->lines.filter(QStringLiteral("refused R1 ")).isEmpty());
        QCOMPARE(ordersSent("R1"), 1);
    }

    // A clean stop logs out; started again, the venue knows its orders and
    // trades on the same session.
    void stoppedAndStartedAgainItGoesOnWhereItWas() {
        m_probe->send(QStringLiteral("submit Q1 SELL 1 LMT 10"));
        QTRY_VERIFY_WITH_TIMEOUT(m_probe->has(QStringLiteral("filled Q1 1 10")), 10000);
        QVERIFY(m_probe->quit());
        startProbe();
        QTRY_VERIFY_WITH_TIMEOUT(m_probe->has(QStringLiteral("up EXECUTOR")), 10000);
        QVERIFY(m_probe->has(QStringLiteral("known 1")));
        m_probe->send(QStringLiteral("submit Q2 BUY 1 LMT 11"));
        QTRY_VERIFY_WITH_TIMEOUT(m_probe->has(QStringLiteral("filled Q2 1 11")), 10000);
        // Nothing from the first run is reported again.
        QVERIFY(!m_probe->has(QStringLiteral("filled Q1 1 10")));
    }
};

REGISTER_TEST(VenueRestart)
#include "tst_venue_restart.moc"
