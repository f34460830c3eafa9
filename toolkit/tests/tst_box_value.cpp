#include "toolkit/box_value.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <cmath>

#include "testsupport/test_registry.h"

namespace {

// Quarter points, positive: the windows' tick rule, restated here.
bool onTheQuarter(double value) {
    return value > 0 && value < 4194304 && std::floor(value * 4) == value * 4;
}

// A box and its label as a window makes them, its edits taken as typed.
struct TypedBox {
    QWidget window;
    QLabel* label = new QLabel(QStringLiteral("&Preset Stop"), &window);
    QLineEdit* edit = new QLineEdit(&window);
    toolkit::BoxValue value{&onTheQuarter, QStringLiteral("a distance in whole ticks")};

    TypedBox() {
        label->setBuddy(edit);
        value.attach(edit, label);
        QObject::connect(edit, &QLineEdit::textChanged, edit,
                         [this](const QString& text) { value.take(text); });
        window.show();
    }
    // Select all, delete, then the keys one by one, as a user types.
    void type(const QString& keys) const {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, keys);
    }
};

} // namespace

// A value is in force only as typed whole: a text whose beginning was a good
// value on the way ("4996" of "4996.13") keeps that value for later, but the
// box does not show it, and says so.
class BoxValueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void typedWhole_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("inForce");  // after "2" was in force
        QTest::addColumn<QString>("refusal"); // empty: the box shows its value in force
        const QString notADistance = QStringLiteral(", which is not a distance in whole ticks: "
                                                    "nothing sent.");
        QTest::newRow("2.25") << "en_US"
                              << "2.25" << 2.25 << "";
        QTest::newRow("4996") << "en_US"
                              << "4996" << 4996.0 << "";
        QTest::newRow("4996. reads whole as 4996") << "en_US"
                                                   << "4996." << 4996.0 << "";
        QTest::newRow("4996.13 is not 4996")
            << "en_US"
            << "4996.13" << 4996.0 << "Preset Stop shows '4996.13'" + notADistance;
        QTest::newRow("2.5x is not 2.5")
            << "en_US"
            << "2.5x" << 2.5 << "Preset Stop shows '2.5x'" + notADistance;
        QTest::newRow("abc") << "en_US"
                             << "abc" << 2.0 << "Preset Stop shows 'abc'" + notADistance;
        QTest::newRow("0") << "en_US"
                           << "0" << 2.0 << "Preset Stop shows '0'" + notADistance;
        QTest::newRow("empty") << "en_US"
                               << "" << 2.0
                               << "Preset Stop is empty, which is not a distance in whole "
                                  "ticks: nothing sent.";
        QTest::newRow("blanks") << "en_US"
                                << "  " << 2.0
                                << "Preset Stop is empty, which is not a distance in whole "
                                   "ticks: nothing sent.";
        QTest::newRow("digits a double cannot hold")
            << "en_US"
            << "2.50000000000000000001" << 2.5
            << "Preset Stop shows '2.50000000000000000001'" + notADistance;
        QTest::newRow("1,5 in a dot locale is not 1")
            << "en_US"
            << "1,5" << 1.0 << "Preset Stop shows '1,5'" + notADistance;
        QTest::newRow("1,5 in a comma locale") << "de_DE"
                                               << "1,5" << 1.5 << "";
    }
    void typedWhole() {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(double, inForce);
        QFETCH(QString, refusal);
        QLocale::setDefault(QLocale(locale));
        TypedBox box;
        box.type(QStringLiteral("2"));
        QVERIFY(box.value.showsValueInForce());
        box.type(typed);
        QCOMPARE(box.edit->text(), typed);
        QCOMPARE(box.value.value(), std::optional(inForce));
        QCOMPARE(box.value.showsValueInForce(), refusal.isEmpty());
        QCOMPARE(box.value.isMarked(), !refusal.isEmpty());
        QCOMPARE(box.edit->property("refused").toBool(), !refusal.isEmpty());
        QCOMPARE(toolkit::BoxValue::refusalText({&box.value}), refusal);
        // A good text again: in force, and shown.
        box.type(QStringLiteral("3"));
        QCOMPARE(box.value.value(), std::optional(3.0));
        QVERIFY(box.value.showsValueInForce());
        QCOMPARE(toolkit::BoxValue::refusalText({&box.value}), QString());
    }

    // A cleared box shows a placeholder, which is no value of the user's.
    void aClearedBoxShowsNoValue() {
        TypedBox box;
        box.type(QStringLiteral("2"));
        box.value.clear();
        QVERIFY(box.value.isCleared());
        QVERIFY(!box.value.showsValueInForce());
        QVERIFY(!box.edit->property("refused").toBool());
        QCOMPARE(toolkit::BoxValue::refusalText({&box.value}),
                 QStringLiteral("Preset Stop shows its placeholder, not a distance in whole "
                                "ticks: nothing sent."));
    }

    // Every box in the way has its clause, in the order given; good ones none.
    void refusalsJoined() {
        TypedBox stop;
        TypedBox target;
        TypedBox entry;
        target.label->setText(QStringLiteral("Preset Target"));
        entry.label->setText(QStringLiteral("LONG && SHORT"));
        stop.type(QStringLiteral("abc"));
        target.type(QStringLiteral("1.5"));
        entry.type(QStringLiteral("2"));
        entry.type(QString());
        QCOMPARE(toolkit::BoxValue::refusalText({&stop.value, &target.value, &entry.value}),
                 QStringLiteral("Preset Stop shows 'abc', which is not a distance in whole "
                                "ticks; LONG & SHORT is empty, which is not a distance in whole "
                                "ticks: nothing sent."));
        QCOMPARE(toolkit::BoxValue::refusalText({&target.value}), QString());
        QCOMPARE(toolkit::BoxValue::refusalText({}), QString());
    }
};

REGISTER_TEST(BoxValueTest)
#include "tst_box_value.moc"
