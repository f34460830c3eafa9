/*
 * Table-driven checks of reading and writing numbers in different locales and of converting twips
 * to pixels. Each _data slot fills a table, and Qt Test runs the slot of the same name once for
 * each row, where QFETCH takes the columns by name and type. The number tests set the process-wide
 * default locale from their row, because the toolkit functions are given no locale. The last test
 * applies the twips conversion to real widgets.
 */
#include "toolkit/numbers/numbers.h"
#include "toolkit/twips.h"

#include <QLocale>
#include <QTest>

#include "testsupport/test_registry.h"
#include <QWidget>

using toolkit::formatPlain;
using toolkit::formatPrice;
using toolkit::readNumber;

class ToolkitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every row, also a failed one, so a de_DE row cannot leave its
    // decimal comma to whatever runs next.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void readNumber_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<double>("value");

        QTest::newRow("plain") << "en_US"
                               << "2" << true << 2.0;
        QTest::newRow("decimal") << "en_US"
                                 << "1.5" << true << 1.5;
        QTest::newRow("negative") << "en_US"
                                  << "-0.75" << true << -0.75;
        QTest::newRow("blanks around") << "en_US"
                                       << " 2.5 " << true << 2.5;
        // In the rows that hold no number the 0.0 only fills the column; it is not compared.
        QTest::newRow("empty") << "en_US"
                               << "" << false << 0.0;
        QTest::newRow("letters") << "en_US"
                                 << "abc" << false << 0.0;
        QTest::newRow("trailing junk") << "en_US"
                                       << "2.5x" << false << 0.0;
        // The comma is en_US's own grouping sign, and is still refused rather than read as 1000.
        QTest::newRow("grouping refused") << "en_US"
                                          << "1,000" << false << 0.0;
        QTest::newRow("infinity") << "en_US"
                                  << "inf" << false << 0.0;
        QTest::newRow("nan") << "en_US"
                             << "nan" << false << 0.0;
        // The largest double is about 1.8e308, so this has no finite value.
        QTest::newRow("overflow") << "en_US"
                                  << "1e400" << false << 0.0;
        // Read whole or not at all: a double holds 15 significant digits, and
        // more would be quietly rounded away.
        QTest::newRow("fifteen significant digits")
            << "en_US"
            << "4996.00000000025" << true << 4996.00000000025;
        // Doubles near 4996 lie about 9e-13 apart, so the tail would vanish and the text would
        // read as 4996.
        QTest::newRow("more digits than a double holds") << "en_US"
                                                         << "4996.0000000000000013" << false << 0.0;
        QTest::newRow("a tick and a digit too far") << "en_US"
                                                    << "2.50000000000000000001" << false << 0.0;
        QTest::newRow("trailing zeros are no digits lost")
            << "en_US"
            << "2.500000000000000000000" << true << 2.5;
        QTest::newRow("leading zeros are no digits lost")
            << "en_US"
            << "0000000000000000002.25" << true << 2.25;
        QTest::newRow("comma locale, too many digits") << "de_DE"
                                                       << "4996,0000000000000013" << false << 0.0;
        // Only the digits 1 and 5 count towards precision; the exponent shifts them to 15.
        QTest::newRow("exponent is no digit") << "en_US"
                                              << "1.5e1" << true << 15.0;
        QTest::newRow("comma locale, own separator") << "de_DE"
                                                     << "2,5" << true << 2.5;
        // The dot groups thousands in de_DE, yet here it must read as a decimal point: 2.5, not
        // 250.
        QTest::newRow("comma locale, dot is never grouping") << "de_DE"
                                                             << "2.50" << true << 2.5;
        QTest::newRow("comma locale, grouped") << "de_DE"
                                               << "1.000,5" << false << 0.0;
    }
    void readNumber() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, hasValue);
        QFETCH(double, value);
        QLocale::setDefault(QLocale(locale));
        const auto read = toolkit::readNumber(text);
        // QCOMPARE leaves the function on a mismatch, so the value below is only read from an
        // optional that holds one.
        QCOMPARE(read.has_value(), hasValue);
        if (hasValue)
            QCOMPARE(*read, value);
    }

    void formatPrice_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "en_US" << 0.0 << "0.00";
        QTest::newRow("one decimal") << "en_US" << 101.5 << "101.50";
        QTest::newRow("below one") << "en_US" << 0.25 << "0.25";
        QTest::newRow("rounded") << "en_US" << 12.345678 << "12.35";
        QTest::newRow("no grouping") << "en_US" << 12345.5 << "12345.50";
        QTest::newRow("negative") << "en_US" << -2.0 << "-2.00";
        // Rounds to zero at two decimals and must not keep its sign as -0.00.
        QTest::newRow("tiny negative") << "en_US" << -0.001 << "0.00";
        QTest::newRow("comma locale") << "de_DE" << 4323.25 << "4323,25";
    }
    void formatPrice() {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(toolkit::formatPrice(value), text);
    }

    void formatPlain_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "en_US" << 0.0 << "0";
        // Negative zero compares equal to zero but keeps a sign bit, which must not show.
        QTest::newRow("negative zero") << "en_US" << -0.0 << "0";
        QTest::newRow("integer") << "en_US" << 98.0 << "98";
        QTest::newRow("decimals") << "en_US" << 101.25 << "101.25";
        QTest::newRow("no grouping") << "en_US" << 12345.5 << "12345.5";
        QTest::newRow("negative") << "en_US" << -2.0 << "-2";
        // The sum is 0.30000000000000004 as a double; fifteen significant digits bring it back to
        // 0.3.
        QTest::newRow("fifteen digits") << "en_US" << 0.1 + 0.2 << "0.3";
        QTest::newRow("comma locale") << "de_DE" << 101.25 << "101,25";
    }
    void formatPlain() {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(toolkit::formatPlain(value), text);
    }

    void twips_data() {
        QTest::addColumn<int>("twips");
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<int>("pixels");
        QTest::newRow("an inch at 96") << 1440 << 96.0 << 96;
        QTest::newRow("one pixel at 96") << 15 << 96.0 << 1;
        QTest::newRow("Pomeral's width at 96") << 8355 << 96.0 << 557;
        // 7 / 15 is 0.47 of a pixel and rounds down; 8 / 15 in the next row is 0.53 and rounds up.
        QTest::newRow("under half a pixel") << 7 << 96.0 << 0;
        QTest::newRow("over half a pixel") << 8 << 96.0 << 1;
        QTest::newRow("an inch at 144") << 1440 << 144.0 << 144;
        // 4695 * 144 / 1440 is exactly 469.5: the half goes up to 470.
        QTest::newRow("Label9's width at 144") << 4695 << 144.0 << 470;
        QTest::newRow("Label9's width at 192") << 4695 << 192.0 << 626;
    }
    void twips() {
        QFETCH(int, twips);
        QFETCH(qreal, dpi);
        QFETCH(int, pixels);
        QCOMPARE(toolkit::twipsToPixels(twips, dpi), pixels);
    }

    // The offscreen screen runs at 96 DPI: 15 twips a pixel.
    void placedInTwipsAtTheScreensDpi() {
        QWidget parent;
        auto* child = new QWidget(&parent);
        // The pixel figures below hold at 96 DPI only, so another DPI fails here first.
        QCOMPARE(child->logicalDpiX(), 96);
        // Each figure divides by 15: 480, 120, 975 and 255 twips give 32, 8, 65 and 17 pixels.
        toolkit::placeInTwips(child, 480, 120, 975, 255);
        QCOMPARE(child->geometry(), QRect(32, 8, 65, 17));
        toolkit::resizeClientInTwips(&parent, 8355, 3315);
        QCOMPARE(parent.size(), QSize(557, 221));
        QCOMPARE(toolkit::pixelsToTwips(96, 96), 1440);
    }
};

REGISTER_TEST(ToolkitTest)
#include "tst_toolkit.moc"
