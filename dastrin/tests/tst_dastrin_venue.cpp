/*
 * Runs Dastrin's window twice over a real link to a fake workstation in the same process and reads
 * the outcome from the status label. The first run meets a paper venue and is torn down, then the
 * fake turns live and a second link and window connect. Both links are built from the same
 * options, so they share one configuration folder, as two runs of one installation would. The
 * second run's tooltip must then name both the present venue and the one before.
 */
#include "dastrin/form1.h"
#include "toolkit/testing/recording_prompts.h"
#include "workstation/link/link_options.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"
#include "workstation/testing/fake/fake_workstation.h"

#include "testsupport/test_registry.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using workstation::testing::FakeWorkstation;

// Dastrin keeps no log: the venue, and a change of it since the last run,
// are in its link status (Workstation1), through the real link against the
// fake workstation.
class DastrinVenueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void venueChangeInTheStatus() {
        FakeWorkstation ws;
        QVERIFY(ws.listening());
        ws.setAnswers(FakeWorkstation::Answers::Protocol2);
        // Set before either link is constructed; the variable belongs to the whole process, so it
        // is removed again at the end.
        qputenv("WORKSTATION_ADDRESS", ws.address());
        QTemporaryDir config;
        QVERIFY(config.isValid());
        workstation::LinkOptions options;
        options.client = QStringLiteral("dastrin");
        options.configFolder = config.path();
        toolkit::RecordingPrompts prompts;
        const auto today = [] { return QDate(2002, 7, 15); };
        // Command1 connects.
        const auto connect = [](dastrin::Form1& window) {
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Command1")),
                              Qt::LeftButton);
        };
        const auto status = [](dastrin::Form1& window) {
            return window.findChild<QLabel*>(QStringLiteral("Workstation1"));
        };
        {
            // First run. At the closing brace the window goes before the link it refers to, being
            // declared after it, and both are gone before the venue changes.
            ws.setVenue(QStringLiteral("paper"));
            workstation::WorkstationLink link(options);
            dastrin::Form1 window(link, new workstation::LinkStatusView(link), prompts, today);
            window.show();
            connect(window);
            // Connecting takes turns of the event loop, so the text is polled until it matches or
            // the wait runs out.
            QTRY_COMPARE(status(window)->text(), QStringLiteral("connected, paper"));
            // The folder is new, so there is no earlier venue to differ from.
            QVERIFY(!status(window)->toolTip().contains(u"changed"));
        }
        ws.setVenue(QStringLiteral("live"), QStringLiteral("Northgate Clearing"));
        workstation::WorkstationLink link(options);
        dastrin::Form1 window(link, new workstation::LinkStatusView(link), prompts, today);
        window.show();
        connect(window);
        QTRY_COMPARE(status(window)->text(), QStringLiteral("connected, LIVE"));
        const QString details = status(window)->toolTip();
        QVERIFY2(details.contains(u"LIVE: orders go to Northgate Clearing, a real counterparty"),
                 qPrintable(details));
        QVERIFY2(details.contains(u"the venue changed: LIVE now, paper before"),
                 qPrintable(details));
        QCOMPARE(status(window)->accessibleDescription(), details);
        QVERIFY(status(window)->accessibleName().contains(status(window)->text()));
        qunsetenv("WORKSTATION_ADDRESS");
    }
};

REGISTER_TEST(DastrinVenueTest)
#include "tst_dastrin_venue.moc"
