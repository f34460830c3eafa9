/*
 * Drives the window through a fixture's control and compares what its announcer tells with the
 * expected sentences, then counts the beeps that go with them. A row of the main test holds two
 * steps: one brings the window to a state, the other is the act under test. The recorder is
 * created between the two, so what the first step caused is left out of the comparison.
 * Announcements are queued, so posted events are delivered once before the recorder exists and
 * once more before the check.
 */
#include "pomeral_fixture.h"

#include "toolkit/announcer.h"
#include "toolkit/testing/recorded_announcements.h"

#include <functional>

#include "testsupport/test_registry.h"

using namespace pomeral_testing;

// What a screen reader hears of Pomeral's own exits wherever the focus is:
// every fill and every refusal, the workstation's or the window's own, told by
// the window's announcer; and a beep with each only when the user asked.
namespace {

using Step = std::function<void(Fixture&)>;

// The beep setting as the user leaves it in the environment, for as long as it lives.
struct BeepSetting {
    // Both initialisers run before the constructor's body touches the variable, so they hold the
    // state to put back.
    QByteArray before = qgetenv(toolkit::Announcer::kBeepVariable);
    // An unset variable and one set to nothing both read as an empty array; this flag tells them
    // apart when the state is put back.
    bool wasSet = qEnvironmentVariableIsSet(toolkit::Announcer::kBeepVariable);
    explicit BeepSetting(bool on) {
        if (on)
            qputenv(toolkit::Announcer::kBeepVariable, "1");
        else
            qunsetenv(toolkit::Announcer::kBeepVariable);
    }
    // Runs also when a failed check returns early from the test, so the setting does not leak into
    // the tests after it.
    ~BeepSetting() {
        if (wasSet)
            qputenv(toolkit::Announcer::kBeepVariable, before);
        else
            qunsetenv(toolkit::Announcer::kBeepVariable);
    }
};

// A long pair sent around an entry at 100: target 3030 at 101.50, stop 3040 at 98.00.
void longPairSent(Fixture& f) {
    // The control gives these reasons for the two ids. The refusal sentences quote them after the
    // colon; the fill sentences do not.
    f.control.reasons.insert(3030, QStringLiteral("contract not found"));
    f.control.reasons.insert(3040, QStringLiteral("contract not found"));
    f.type("Text5", QStringLiteral("100"));
    f.click("Command1");
}

// Builds a step and emits nothing yet. Orders here are for one contract, so what remains is 1 -
// filled: a fill of 1 leaves 0, and the default of 0 leaves 1.
Step report(qint32 orderId, const QString& status, qint32 filled = 0, float price = 0) {
    // Captured by value, because the step runs long after the arguments of report() are gone.
    return [=](Fixture& f) {
        Q_EMIT f.control.onOrderStatus(orderId, status, filled, 1 - filled, price);
    };
}

} // namespace

// The test table stores its columns as metatypes, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Step)

class PomeralAnnouncementsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In the rows below the last column is true for refusals only. False means Text1 is not
    // checked, not that it must stay silent.
    void everyFillAndRefusalIsHeard_data() {
        QTest::addColumn<Step>("before");
        QTest::addColumn<Step>("event");
        QTest::addColumn<QStringList>("heard");
        // Whether Text1 says what is heard.
        QTest::addColumn<bool>("shown");

        const Step nothing = [](Fixture&) {};
        QTest::newRow("target rejected")
            << Step(longPairSent) << report(3030, QStringLiteral("Rejected"))
            << QStringList{QStringLiteral(
                   "The workstation rejected order 3030 (SELL LMT at 101.50): contract not "
                   "found. The position is NOT protected by this target - place it manually in "
                   "the workstation.")}
            << true;
        QTest::newRow("stop inactive")
            << Step(longPairSent) << report(3040, QStringLiteral("Inactive"))
            << QStringList{QStringLiteral(
                   "The workstation reports order 3040 (SELL STP at 98.00) Inactive: contract not "
                   "found. The position is NOT protected by this stop - place it manually in the "
                   "workstation.")}
            << true;
        QTest::newRow("target filled")
            << Step(longPairSent) << report(3030, QStringLiteral("Filled"), 1, 101.5f)
            << QStringList{QStringLiteral("Filled: order 3030 (SELL LMT at 101.50) at 101.50.")}
            << false;
        // The fill price may differ from the order's own: a stop at 98.00 filled at 97.75 is told
        // with both.
        QTest::newRow("stop filled")
            << Step(longPairSent) << report(3040, QStringLiteral("Filled"), 1, 97.75f)
            << QStringList{QStringLiteral("Filled: order 3040 (SELL STP at 98.00) at 97.75.")}
            << false;
        // The control still holds a reason for 3040, but a cancellation is no refusal, so nothing
        // is heard.
        QTest::newRow("stop cancelled when the target filled")
            << Step(longPairSent) << report(3040, QStringLiteral("Cancelled")) << QStringList{}
            << false;
        QTest::newRow("working") << Step(longPairSent) << report(3040, QStringLiteral("Submitted"))
                                 << QStringList{} << false;
        // 3035 lies between the two ids of the pair but was never sent by this window, so its fill
        // is not told.
        QTest::newRow("another program's order filled")
            << Step(longPairSent) << report(3035, QStringLiteral("Filled"), 1, 101.5f)
            << QStringList{} << false;
        // The first fill belongs to the setup and is delivered before the recorder exists; the
        // same report again must add nothing.
        QTest::newRow("a fill the catch-up repeats") << Step([](Fixture& f) {
            longPairSent(f);
            report(3030, QStringLiteral("Filled"), 1, 101.5f)(f);
        }) << report(3030, QStringLiteral("Filled"), 1, 101.5f)
                                                     << QStringList{} << false;
        QTest::newRow("pair NOT sent: no entry price")
            << nothing << Step([](Fixture& f) { f.click("Command2"); })
            << QStringList{QStringLiteral("There is no SHORT ENTRY price in force: type the price "
                                          "the position was entered at. NO exit orders were "
                                          "sent.")}
            << true;
        QTest::newRow("pair NOT sent: link down")
            << Step([](Fixture& f) {
                   // An entry price is typed as well, so the link is the only ground for refusing.
                   f.control.submitAllowed = false;
                   f.type("Text5", QStringLiteral("100"));
               })
            << Step([](Fixture& f) { f.click("Command1"); })
            << QStringList{QStringLiteral(
                   "The link to the workstation is down or not answering: NO "
                   "exit orders were sent.")}
            << true;
        QTest::newRow("pair sent is no news")
            << Step([](Fixture& f) { f.type("Text5", QStringLiteral("100")); })
            << Step([](Fixture& f) { f.click("Command1"); }) << QStringList{} << false;
    }
    void everyFillAndRefusalIsHeard() {
        QFETCH(Step, before);
        QFETCH(Step, event);
        QFETCH(QStringList, heard);
        QFETCH(bool, shown);
        Fixture f;
        before(f);
        // Delivers what the setup queued, so that it cannot turn up among the announcements of the
        // event.
        QCoreApplication::sendPostedEvents();
        toolkit::RecordedAnnouncements announcements;
        event(f);
        // Told once the handler has returned: what it queued is delivered now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(announcements.told, heard);
        // Rows that check Text1 expect one sentence, so the join leaves it as it is.
        if (shown)
            QCOMPARE(f.text1(), heard.join(QLatin1Char(' ')));
    }

    void beepsOnlyWhenTurnedOn_data() {
        QTest::addColumn<bool>("on");
        QTest::newRow("turned on") << true;
        QTest::newRow("left off") << false;
    }
    void beepsOnlyWhenTurnedOn() {
        QFETCH(bool, on);
        // Set before the window is built, and put back after it is gone, since locals are
        // destroyed in reverse order.
        const BeepSetting user(on);
        Fixture f;
        auto* announcer = f.window->findChild<toolkit::Announcer*>(QStringLiteral("Announcer"));
        QVERIFY(announcer);
        QCOMPARE(announcer->beepOn(), on);
        int beeps = 0;
        // A counter takes the place of the real beep, so the test makes no sound.
        announcer->setBeep([&beeps] { ++beeps; });
        longPairSent(f);
        toolkit::RecordedAnnouncements announcements;
        report(3030, QStringLiteral("Filled"), 1, 101.5f)(f);
        report(3040, QStringLiteral("Rejected"))(f);
        QCoreApplication::sendPostedEvents();
        // One fill and one refusal are told whatever the setting; only the beeps depend on it, 2
        // when on and 0 when off.
        QCOMPARE(announcements.told.size(), 2);
        QCOMPARE(beeps, on ? 2 : 0);
    }
};

REGISTER_TEST(PomeralAnnouncementsTest)
#include "tst_pomeral_announcements.moc"
