/*
 * Drives Velquor's distance lists and quote boxes and checks both the value in force and how the
 * box looks. A refused distance stays visible and marked while an earlier value remains in force.
 * A quote box turns stale when quotes stop being live, and turns fresh again only with a tick of
 * its own. The marks are read from the "refused" and "stale" properties and from the palette.
 */
#include "velquor_fixture.h"

#include <QLabel>
#include <QLocale>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::testing::RecordingControl;

using namespace velquor_testing;

// What Velquor's boxes hold in force and show: distances refused visibly,
// quotes greyed while they are not live, and a name for every box.
class VelquorBoxesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after each row, even a failed one, so the process-wide locale set by
    // distanceTexts does not reach the next test.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Typed into the stop list after start-up (2 in force).
    void distanceTexts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("inForce");
        QTest::addColumn<bool>("marked");
        QTest::newRow("2") << "en_US"
                           << "2" << 2.0 << false;
        QTest::newRow("2.25") << "en_US"
                              << "2.25" << 2.25 << false;
        // An off-tick distance is refused, not rounded: 2 stays in force, not 2.25.
        QTest::newRow("2.13 is off the tick") << "en_US"
                                              << "2.13" << 2.0 << true;
        QTest::newRow("0") << "en_US"
                           << "0" << 2.0 << true;
        QTest::newRow("-3") << "en_US"
                            << "-3" << 2.0 << true;
        QTest::newRow("abc") << "en_US"
                             << "abc" << 2.0 << true;
        QTest::newRow("empty") << "en_US"
                               << "" << 2.0 << true;
        // The comma is the German decimal separator, so this is a plain 1.5.
        QTest::newRow("1,5 in a comma locale") << "de_DE"
                                               << "1,5" << 1.5 << false;
        // In en_US the comma is no decimal separator and the text is refused, but 1 ends up in
        // force, neither the start-up 2 nor 1.5.
        QTest::newRow("1,5 in a dot locale") << "en_US"
                                             << "1,5" << 1.0 << true;
    }
    void distanceTexts() {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(double, inForce);
        QFETCH(bool, marked);
        // Set before the Fixture, so the window is built and typed into under the row's locale.
        QLocale::setDefault(QLocale(locale));
        Fixture f;
        f.type("Combo1", typed);
        QComboBox* stop = f.combo("Combo1");
        // Refused text is not replaced, so the user sees what has to be corrected.
        QCOMPARE(stop->currentText(), typed);
        QCOMPARE(stateOf(*f.form).stopOffset(), inForce);
        QCOMPARE(stop->property("refused").toBool(), marked);
        // The tip gives the value really in force with two decimals: "1,5" in en_US reads "in
        // force: 1.00". An accepted text leaves no tip.
        QCOMPARE(stop->toolTip(), marked ? QStringLiteral("in force: %1")
                                               .arg(locale == "de_DE" ? "2,00"
                                                    : inForce == 1.0  ? "1.00"
                                                                      : "2.00")
                                         : QString());
        // Combo2 is untouched and so unmarked, which lets the colour be checked without naming it.
        QCOMPARE(stop->palette().color(QPalette::Base) !=
                     f.combo("Combo2")->palette().color(QPalette::Base),
                 marked);
    }

    // A good value clears the mark again.
    void aGoodValueClearsTheMark() {
        Fixture f;
        f.type("Combo2", QStringLiteral("abc"));
        // Without this check the test would pass even if "abc" had never been marked.
        QVERIFY(f.combo("Combo2")->property("refused").toBool());
        f.pick("Combo2", QStringLiteral("1.25"));
        QVERIFY(!f.combo("Combo2")->property("refused").toBool());
        QCOMPARE(stateOf(*f.form).targetOffset(), 1.25);
        QCOMPARE(f.combo("Combo2")->toolTip(), QString());
    }

    void quotesGreyedWhileNotLive() {
        Fixture f;
        // Taken while quotes are live, as the colour that the greyed boxes must differ from and
        // Text3 must return to.
        const QColor live = f.box("Text3")->palette().color(QPalette::Text);
        Q_EMIT f.control.onPriceTick(2, 1, 100.25f);
        f.control.setQuotesLive(false);
        for (const char* name : {"Text3", "Text4", "Text8"}) {
            QVERIFY2(f.box(name)->property("stale").toBool(), name);
            QVERIFY2(f.box(name)->palette().color(QPalette::Text) != live, name);
        }
        // Only the colour changes; the last figure stays readable.
        QCOMPARE(f.box("Text3")->text(), QStringLiteral("100.25"));
        // Live again, but a figure is fresh only once its own tick came.
        f.control.setQuotesLive(true);
        QVERIFY(f.box("Text3")->property("stale").toBool());
        Q_EMIT f.control.onPriceTick(2, 1, 100.5f);
        QVERIFY(!f.box("Text3")->property("stale").toBool());
        QCOMPARE(f.box("Text3")->palette().color(QPalette::Text), live);
        // The tick above was for Text3 alone, so the other two boxes stay stale.
        QVERIFY(f.box("Text4")->property("stale").toBool());
        QVERIFY(f.box("Text8")->property("stale").toBool());
        REQUIRE_CONTROL(label8, QLabel, f.form, "Label8");
        QCOMPARE(label8->text(), QStringLiteral("Mkt Data"));
    }

    void quotesStaleFromTheStartWhenNotLive() {
        RecordingControl control;
        // Set before the window exists, with no change of state afterwards, so the marks can only
        // come from what the window finds while it is built.
        control.live = false;
        toolkit::RecordingPrompts prompts;
        OrderDesk desk;
        velquor::Form1 form(desk, control, nullptr, prompts, [] { return ordinaryDay(); });
        for (const char* name : {"Text3", "Text4", "Text8"})
            QVERIFY2(form.findChild<QLineEdit*>(name)->property("stale").toBool(), name);
    }
};

REGISTER_TEST(VelquorBoxesTest)
#include "tst_velquor_boxes.moc"
