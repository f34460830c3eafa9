#include "velquor_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;
using orderdesk::testing::RecordingControl;

using namespace velquor_testing;

// An entry is stamped with the moment the user asked for it: the click's or
// key press's own timestamp, read against the system's monotonic clock. A
// click the workstation would find too late sends nothing.
namespace {

// Presses and releases the left button on `button`, both events stamped `timestamp`.
void clickAt(QPushButton* button, quint64 timestamp) {
    const QPointF at(button->width() / 2.0, button->height() / 2.0);
    const QPointF global = button->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
    press.setTimestamp(timestamp);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
    release.setTimestamp(timestamp);
    QApplication::sendEvent(button, &release);
}

// Presses the space bar on `button` at `timestamp` and releases it a little later.
void spaceAt(QPushButton* button, quint64 timestamp) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "));
    press.setTimestamp(timestamp);
    QApplication::sendEvent(button, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, {}, QStringLiteral(" "));
    release.setTimestamp(timestamp + 80);
    QApplication::sendEvent(button, &release);
}

} // namespace

class VelquorClickAgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entryStampedWithItsClick_data() {
        QTest::addColumn<QString>("input");      // "mouse" or "space"
        QTest::addColumn<qint64>("monotonicMs"); // the system's clock when it is handled
        QTest::addColumn<quint64>("timestamp");  // the event's
        QTest::addColumn<qint64>("lateMs");      // the workstation's limit, 0 for none
        QTest::addColumn<qint64>("madeAgo");     // -1: nothing sent
        const qint64 now = 5000000;
        QTest::newRow("a click 150 ms old")
            << "mouse" << now << quint64(now - 150) << qint64(0) << qint64(150);
        QTest::newRow("a key press 150 ms old")
            << "space" << now << quint64(now - 150) << qint64(0) << qint64(150);
        QTest::newRow("a minute old")
            << "mouse" << now << quint64(now - 60000) << qint64(0) << qint64(60000);
        QTest::newRow("older than a minute: the call's time")
            << "mouse" << now << quint64(now - 60001) << qint64(0) << qint64(0);
        QTest::newRow("from the future: the call's time")
            << "mouse" << now << quint64(now + 5) << qint64(0) << qint64(0);
        QTest::newRow("across the 32-bit wrap")
            << "mouse" << qint64(4294967296LL + 100) << quint64(4294967246ULL) << qint64(0)
            << qint64(150);
        QTest::newRow("at the late limit")
            << "mouse" << now << quint64(now - 2000) << qint64(2000) << qint64(2000);
        QTest::newRow("past the late limit")
            << "mouse" << now << quint64(now - 2500) << qint64(2000) << qint64(-1);
        QTest::newRow("a key press past the late limit")
            << "space" << now << quint64(now - 3000) << qint64(2000) << qint64(-1);
        QTest::newRow("an age the clock cannot explain is not late")
            << "mouse" << now << quint64(now - 70000) << qint64(2000) << qint64(0);
    }
    void entryStampedWithItsClick() {
        QFETCH(QString, input);
        QFETCH(qint64, monotonicMs);
        QFETCH(quint64, timestamp);
        QFETCH(qint64, lateMs);
        QFETCH(qint64, madeAgo);
        Fixture f;
        f.choose("Option1");
        f.control.lateMs = lateMs;
        f.monotonicMs = monotonicMs;
        const qsizetype from = f.control.calls.size();
        if (input == "mouse")
            clickAt(f.button("Command4"), timestamp);
        else
            spaceAt(f.button("Command4"), timestamp);
        const QList<RecordingControl::Call> sent = f.control.callsNamed("submitOrder");
        if (madeAgo < 0) {
            QCOMPARE(f.control.calls.size(), from);
            QVERIFY(!stateOf(*f.form).longPending());
            const qint64 age = monotonicMs - static_cast<qint64>(timestamp);
            QCOMPARE(f.text1(), QStringLiteral("The Buy market order was NOT sent: the click was "
                                               "%1 ms old when the window could take it, older "
                                               "than the workstation's late limit of %2 ms. Click "
                                               "again if you still want it.")
                                    .arg(age)
                                    .arg(lateMs));
            return;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().options.madeAtMs, std::optional<qint64>(f.wallMs - madeAgo));
    }

    // A stamp lives only while its event is handled: a later click that
    // comes without an event of its own takes the time of the call.
    void aStampDoesNotOutliveItsEvent() {
        Fixture f;
        f.choose("Option1");
        f.control.lateMs = 2000;
        QPushButton* buy = f.button("Command4");
        // A release with no press on the button: no click, a stamp 5 s old.
        const QPointF at(buy->width() / 2.0, buy->height() / 2.0);
        QMouseEvent release(QEvent::MouseButtonRelease, at, buy->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, {});
        release.setTimestamp(quint64(f.monotonicMs - 5000));
        QApplication::sendEvent(buy, &release);
        QCOMPARE(f.control.callsNamed("submitOrder").size(), 0);
        QCoreApplication::sendPostedEvents(f.form.get(), QEvent::MetaCall);
        buy->click();
        QCOMPARE(f.control.callsNamed("submitOrder").size(), 1);
        QCOMPARE(f.control.callsNamed("submitOrder").first().options.madeAtMs,
                 std::optional<qint64>(f.wallMs));
    }

    // The check holds for an entry that carries its exits too.
    void aLateClickCarriesNoExits() {
        Fixture f;
        f.control.features = {PlatformControl::Feature::AttachedExits};
        f.choose("Option1");
        f.control.lateMs = 1000;
        clickAt(f.button("Command5"), quint64(f.monotonicMs - 1001));
        QCOMPARE(f.control.callsNamed("submitOrder").size(), 0);
        QVERIFY(f.text1().startsWith("The Short market order was NOT sent: the click was 1001 ms"));
        QCOMPARE(f.desk.nextOrderId(), 3030);
        clickAt(f.button("Command5"), quint64(f.monotonicMs - 999));
        QCOMPARE(f.control.callsNamed("submitOrder").size(), 1);
    }
};

REGISTER_TEST(VelquorClickAgeTest)
#include "tst_velquor_clickage.moc"
