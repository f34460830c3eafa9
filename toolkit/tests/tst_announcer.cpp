/*
 * Checks that news given to an Announcer reaches a screen reader in order, each item once, and
 * only after the announcing code has returned. Tests look right after announce(), when nothing may
 * have been told, and again through QTRY_COMPARE, which runs the event loop until the news
 * arrives. What is heard comes through the recorder set with recordAccessibility(); the helpers
 * put theirs in on construction and hand the earlier one back on destruction. BeepSetting treats
 * the environment variable the same way, so one data row does not affect the next.
 */
#include "toolkit/accessibility_events.h"
#include "toolkit/announcer.h"
#include "toolkit/testing/recorded_announcements.h"

#include <QAccessible>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using toolkit::Announcer;

namespace {

// The beep setting as the user leaves it in the environment, for as long as it lives.
struct BeepSetting {
    QByteArray before;
    // Kept apart from the value because qgetenv() gives an empty array both for an unset variable
    // and for one set to nothing.
    bool wasSet;
    explicit BeepSetting(const QByteArray& value)
        : before(qgetenv(Announcer::kBeepVariable))
        , wasSet(qEnvironmentVariableIsSet(Announcer::kBeepVariable)) {
        // A null array removes the variable, while QByteArray("") is not null and sets it to empty
        // text; the "unset" and "empty" rows differ only by this.
        if (value.isNull())
            qunsetenv(Announcer::kBeepVariable);
        else
            qputenv(Announcer::kBeepVariable, value);
    }
    ~BeepSetting() {
        if (wasSet)
            qputenv(Announcer::kBeepVariable, before);
        else
            qunsetenv(Announcer::kBeepVariable);
    }
};

// Every accessibility event told while it lives, as "Event Role: name".
struct ToldEvents {
    QStringList told;
    toolkit::AccessibilityRecorder previous;
    ToldEvents() {
        // recordAccessibility() returns the recorder it replaces. That one is kept but not called,
        // so unlike with RecordedAnnouncements an outer recorder hears nothing while this lives.
        previous = toolkit::recordAccessibility([this](QAccessibleEvent& event) {
            QAccessibleInterface* face = event.accessibleInterface();
            told << QStringLiteral("%1 %2: %3")
                        .arg(event.type() == QAccessible::NameChanged  ? QStringLiteral("name")
                             : event.type() == QAccessible::ObjectShow ? QStringLiteral("show")
                                                                       : QStringLiteral("other"))
                        .arg(face && face->role() == QAccessible::Notification
                                 ? QStringLiteral("notification")
                                 : QStringLiteral("other"))
                        .arg(face ? face->text(QAccessible::Name) : QString());
        });
    }
    ~ToldEvents() { toolkit::recordAccessibility(std::move(previous)); }
};

} // namespace

// The news a window tells a screen reader away from the focus: a
// notification that shows with the news as its name, once the handler that
// announced it has returned; and a beep with it only when the user asked.
class AnnouncerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isANotificationThatTakesNoRoomAndNoFocus() {
        QWidget window;
        auto* announcer = new Announcer(&window);
        auto* button = new QWidget(&window);
        button->setFocusPolicy(Qt::StrongFocus);
        window.show();
        QCOMPARE(announcer->objectName(), QStringLiteral("Announcer"));
        QCOMPARE(announcer->size(), QSize(0, 0));
        QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(announcer);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::Notification);
        QCOMPARE(face->text(QAccessible::Name), QString());
        // A child of the window as a screen reader walks it.
        QAccessibleInterface* windowFace = QAccessible::queryAccessibleInterface(&window);
        // indexOfChild() gives -1 for an interface that is not a child, so 0 or more means a walk
        // down from the window finds it.
        QVERIFY(windowFace->indexOfChild(face) >= 0);
    }

    void toldOnceTheHandlerHasReturned() {
        QWidget window;
        auto* announcer = new Announcer(&window);
        ToldEvents events;
        announcer->announce(QStringLiteral("The Long entry filled at 18001.25."));
        // No event has been processed since the call, so neither the events nor the label's text
        // may have changed yet.
        QVERIFY(events.told.isEmpty());
        QCOMPARE(announcer->text(), QString());
        // The order matters: the name changes before the show event, so a reader that asks for the
        // name on the show gets the new text.
        QTRY_COMPARE(events.told,
                     QStringList({QStringLiteral("name notification: The Long entry filled at "
                                                 "18001.25."),
                                  QStringLiteral("show notification: The Long entry filled at "
                                                 "18001.25.")}));
        QCOMPARE(announcer->text(), QStringLiteral("The Long entry filled at 18001.25."));
        QCOMPARE(QAccessible::queryAccessibleInterface(announcer)->text(QAccessible::Name),
                 announcer->text());
    }

    void everyAnnouncementInTurnOnOneLine() {
        QWidget window;
        auto* announcer = new Announcer(&window);
        toolkit::RecordedAnnouncements heard;
        announcer->announce(QStringLiteral("First,\r\nin two lines."));
        announcer->announce(QStringLiteral("Second."));
        // Waiting for two entries proves the second call does not replace the first while both are
        // pending. The line break "\r\n" comes out as a single space.
        QTRY_COMPARE(heard.told.size(), 2);
        QCOMPARE(heard.told,
                 QStringList({QStringLiteral("First, in two lines."), QStringLiteral("Second.")}));
    }

    void beepsOnlyWhenTurnedOn_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<int>("beeps");
        QTest::newRow("unset") << QByteArray() << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        // Two announcements are made per row, so an accepted setting gives 2 beeps, one for each,
        // and any other gives 0.
        QTest::newRow("1") << QByteArray("1") << 2;
        QTest::newRow("on") << QByteArray("on") << 2;
        QTest::newRow("yes") << QByteArray("yes") << 2;
        QTest::newRow("TRUE") << QByteArray("TRUE") << 2;
        QTest::newRow("0") << QByteArray("0") << 0;
        QTest::newRow("off") << QByteArray("off") << 0;
        QTest::newRow("anything else") << QByteArray("loud") << 0;
    }
    void beepsOnlyWhenTurnedOn() {
        QFETCH(QByteArray, setting);
        QFETCH(int, beeps);
        // Set before the announcer is made, so the setting is in place whenever the announcer
        // reads it.
        const BeepSetting user(setting);
        QWidget window;
        auto* announcer = new Announcer(&window);
        QCOMPARE(announcer->beepOn(), beeps > 0);
        int beeped = 0;
        // Counts in place of the real beep, so the test can tell how often it would have sounded.
        announcer->setBeep([&beeped] { ++beeped; });
        toolkit::RecordedAnnouncements heard;
        announcer->announce(QStringLiteral("Rejected."));
        announcer->announce(QStringLiteral("Filled."));
        QCOMPARE(beeped, 0); // with the news, not before it
        QTRY_COMPARE(heard.told.size(), 2);
        QCOMPARE(beeped, beeps);
    }

    void anAnnouncementLeftWithTheWindowIsNotTold() {
        toolkit::RecordedAnnouncements heard;
        {
            // The inner block destroys the window, and the announcer as its child, before any
            // event is processed. The recorder is declared outside it, so it still listens during
            // and after that.
            QWidget window;
            auto* announcer = new Announcer(&window);
            announcer->announce(QStringLiteral("Too late."));
        }
        // Delivers whatever is still queued; an announcement that outlived its announcer would be
        // heard here.
        QCoreApplication::sendPostedEvents();
        QVERIFY(heard.told.isEmpty());
    }
};

REGISTER_TEST(AnnouncerTest)
#include "tst_announcer.moc"
