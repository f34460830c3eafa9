#include "toolkit/numbers.h"
#include "toolkit/text_box.h"
#include "toolkit/twips.h"

#include <QLocale>
#include <QTest>

#include "testsupport/test_registry.h"
#include <QWidget>
#include <cmath>
#include <random>

using toolkit::formatPlain;
using toolkit::formatPrice;
using toolkit::readNumber;

class ToolkitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QTest::newRow("empty") << "en_US"
                               << "" << false << 0.0;
        QTest::newRow("letters") << "en_US"
                                 << "abc" << false << 0.0;
        QTest::newRow("trailing junk") << "en_US"
                                       << "2.5x" << false << 0.0;
        QTest::newRow("grouping refused") << "en_US"
                                          << "1,000" << false << 0.0;
        QTest::newRow("infinity") << "en_US"
                                  << "inf" << false << 0.0;
        QTest::newRow("nan") << "en_US"
                             << "nan" << false << 0.0;
        QTest::newRow("overflow") << "en_US"
                                  << "1e400" << false << 0.0;
        QTest::newRow("comma locale, own separator") << "de_DE"
                                                     << "2,5" << true << 2.5;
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
        QTest::newRow("negative zero") << "en_US" << -0.0 << "0";
        QTest::newRow("integer") << "en_US" << 98.0 << "98";
        QTest::newRow("decimals") << "en_US" << 101.25 << "101.25";
        QTest::newRow("no grouping") << "en_US" << 12345.5 << "12345.5";
        QTest::newRow("negative") << "en_US" << -2.0 << "-2";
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

    void textBoxKeepsTheTextAndSplitsLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("crlf") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::newRow("blank lines") << "x\r\n\r\nCan" << QStringList{"x", "", "Can"};
        QTest::newRow("lf") << "a\nb\r\nc\n" << QStringList{"a", "b", "c"};
        QTest::newRow("empty last line") << "a\r\n\r\n" << QStringList{"a", ""};
        QTest::newRow("no ending") << "one line" << QStringList{"one line"};
    }
    void textBoxKeepsTheTextAndSplitsLines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        toolkit::TextBox box;
        box.resize(200, 60);
        box.show();
        box.setPlainText(QStringLiteral("old\r\ntext\r\nhere"));
        box.setPlainText(text);
        QCOMPARE(box.toPlainText(), text);
        QCOMPARE(box.toPlainText(), text);
        QStringList got;
        for (int i = 0; i < box.lineCount(); ++i)
            got << box.line(i);
        QCOMPARE(got, lines);
        QVERIFY(box.isReadOnly());
        box.repaint(); // lays out and draws the lines in view
    }

    void textBoxGrowingTextKeepsItsLines() {
        toolkit::TextBox box;
        box.setPlainText(QStringLiteral("a\r\n"));
        box.setPlainText(QStringLiteral("a\r\nb\r\n"));
        box.setPlainText(QStringLiteral("a\r\nb\r\nc")); // grows
        QCOMPARE(box.lineCount(), 3);
        QCOMPARE(box.line(2), QStringLiteral("c"));
        box.setPlainText(QStringLiteral("a\r\nb\r\ncd\r\n")); // old text ended mid-line
        QCOMPARE(box.lineCount(), 3);
        QCOMPARE(box.line(2), QStringLiteral("cd"));
        box.setPlainText(QStringLiteral("a\r\nX\r\ncd\r\ne")); // same length prefix differs
        QCOMPARE(box.lineCount(), 4);
        QCOMPARE(box.line(1), QStringLiteral("X"));
        box.setPlainText(QStringLiteral("a\r\n")); // shrinks
        QCOMPARE(box.lineCount(), 1);
    }

    // The box keeps the lines it found while its text grows; whatever the
    // sequence of texts, it must show the same lines as a fresh split would.
    void textBoxLinesMatchAFreshSplit() {
        const auto reference = [](const QString& text) {
            QStringList lines = text.split(QLatin1Char('\n'));
            if (lines.last().isEmpty())
                lines.removeLast();
            for (QString& line : lines)
                if (line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
            return lines;
        };
        const QStringList pieces{"a", "bc", "\n", "\r\n", "x\r\n", "\r"};
        std::mt19937 random(20261222);
        toolkit::TextBox box;
        QString text;
        for (int step = 0; step < 2000; ++step) {
            const int what = int(random() % 10);
            if (what < 6) { // grows at its end, as the log does
                text += pieces[int(random() % pieces.size())];
            } else if (what < 8 && !text.isEmpty()) { // changes before its end
                text[int(random() % text.size())] = QLatin1Char('q');
            } else if (what == 8) {
                text.chop(int(random() % 4));
            } else {
                text.clear();
            }
            box.setPlainText(text);
            if (random() % 3 == 0)
                continue; // set again before anything reads the lines
            QStringList got;
            for (int i = 0; i < box.lineCount(); ++i)
                got << box.line(i);
            QCOMPARE(got, reference(text));
        }
    }

    void twips() {
        QCOMPARE(toolkit::twipsToPixels(1440, 96), 96);
        QCOMPARE(toolkit::twipsToPixels(15, 96), 1);
        QCOMPARE(toolkit::twipsToPixels(8355, 96), 557);
        QCOMPARE(toolkit::pixelsToTwips(96, 96), 1440);
        QWidget parent;
        auto* child = new QWidget(&parent);
        toolkit::placeInTwips(child, 480, 120, 975, 255);
        const qreal dpi = child->logicalDpiX();
        QCOMPARE(child->x(), toolkit::twipsToPixels(480, dpi));
        QCOMPARE(child->width(), toolkit::twipsToPixels(975, dpi));
    }
};

REGISTER_TEST(ToolkitTest)
#include "tst_toolkit.moc"
