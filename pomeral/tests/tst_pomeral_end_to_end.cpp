#include "orderdesk/order_desk.h"
#include "pomeral/form1.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QDate>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

// Pomeral against the real paper-workstation executable, through the real link.
class PomeralEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitPairReachesThePaperWorkstation() {
        // A free port: the workstation gets it as soon as this probe lets go.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const QTemporaryDir accounts; // an account of its own, not the user's
        QVERIFY(accounts.isValid());
        QProcess workstation;
        workstation.setProcessChannelMode(QProcess::MergedChannels);
        workstation.start(QStringLiteral(PAPER_WORKSTATION_PATH),
                          {QStringLiteral("--port"), QString::number(port),
                           QStringLiteral("--tick-ms"), QStringLiteral("100000"),
                           // the window's day, on which its month 202603 is listed
                           QStringLiteral("--today"), QStringLiteral("2026-01-05"),
                           QStringLiteral("--account"), accounts.filePath("account.sqlite")});
        QVERIFY(workstation.waitForStarted());
        QByteArray blotter;
        QObject::connect(&workstation, &QProcess::readyRead, &workstation,
                         [&] { blotter += workstation.readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(blotter.contains("listening on 127.0.0.1"), 10000);

        qputenv("WORKSTATION_ADDRESS", "127.0.0.1:" + QByteArray::number(port));
        QTemporaryDir config; // the link's session, never the user's
        QVERIFY(config.isValid());
        workstation::LinkOptions options;
        options.configFolder = config.path();
        OrderDesk desk;
        workstation::WorkstationLink link(options);
        pomeral::Form1 window(
            desk, link, new workstation::LinkStatusView(link), [] { return QDate(2026, 1, 5); },
            &pomeral::Form1::steadyMillis);
        qunsetenv("WORKSTATION_ADDRESS");
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(link.statusText().startsWith(QStringLiteral("connected")), 10000);

        REQUIRE_CONTROL(longEntry, QLineEdit, &window, "Text5");
        longEntry->selectAll();
        QTest::keyClicks(longEntry, QStringLiteral("100"));
        REQUIRE_CONTROL(sendLong, QPushButton, &window, "Command1");
        QTest::mouseClick(sendLong, Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(
            blotter.contains("order 3030 submitted: SELL 1 ES FUT 202603 GLOBEX LMT limit 101.5 "
                             "group 1"),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            blotter.contains(
                "order 3040 submitted: SELL 1 ES FUT 202603 GLOBEX STP stop 98 group 1"),
            10000);
        QVERIFY(!blotter.contains("rejected"));

        workstation.terminate();
        QVERIFY(workstation.waitForFinished(10000));
        QCOMPARE(workstation.exitStatus(), QProcess::NormalExit);
        QCOMPARE(workstation.exitCode(), 0);
    }
};

REGISTER_TEST(PomeralEndToEndTest)
#include "tst_pomeral_end_to_end.moc"
