#include "toolkit/program_start/program_start.h"

#include <QTest>

#include "testsupport/test_registry.h"

// The platforms a program asks Qt to try: the displays named (or the user's
// own choice), then offscreen, so that a display that cannot be opened is
// seen and told plainly instead of ending in Qt's abort; a headless platform
// chosen first is left alone.
class DisplayPlatformsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void platformsToTry_data() {
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<bool>("x11");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QByteArray>("platforms");
        QTest::newRow("an X display")
            << QByteArray() << true << false << QByteArray("xcb;offscreen");
        QTest::newRow("a Wayland display")
            << QByteArray() << false << true << QByteArray("wayland;offscreen");
        QTest::newRow("both: X first, as Qt itself prefers")
            << QByteArray() << true << true << QByteArray("xcb;wayland;offscreen");
        QTest::newRow("none named") << QByteArray() << false << false << QByteArray("offscreen");
        QTest::newRow("blank choice is no choice")
            << QByteArray("  ") << true << false << QByteArray("xcb;offscreen");
        QTest::newRow("the user's platform, then offscreen")
            << QByteArray("xcb") << false << false << QByteArray("xcb;offscreen");
        QTest::newRow("the user's platform with options")
            << QByteArray("vnc:size=800x600") << false << false
            << QByteArray("vnc:size=800x600;offscreen");
        QTest::newRow("a fallback of the user's own stands")
            << QByteArray("xcb;minimal") << true << false << QByteArray("xcb;minimal");
        QTest::newRow("offscreen chosen: left to Qt")
            << QByteArray("offscreen") << true << true << QByteArray();
        QTest::newRow("offscreen with its options chosen: left to Qt")
            << QByteArray("offscreen:configfile=/tmp/screens.json") << false << false
            << QByteArray();
        QTest::newRow("minimal chosen: left to Qt")
            << QByteArray("minimal;xcb") << true << false << QByteArray();
    }
    void platformsToTry() {
        QFETCH(QByteArray, chosen);
        QFETCH(bool, x11);
        QFETCH(bool, wayland);
        QFETCH(QByteArray, platforms);
        QCOMPARE(toolkit::platformsToTry(chosen, x11, wayland), platforms);
    }
};

REGISTER_TEST(DisplayPlatformsTest)
#include "tst_display_platforms.moc"
