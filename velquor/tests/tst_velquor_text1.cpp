#include "velquor_fixture.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>

#include "testsupport/test_registry.h"

using namespace velquor_testing;

// Text1 through the real window: after any mix of orders, messages and RESET
// it shows what rewriting it whole would show, and the log in it can be read,
// selected and copied line by line.
namespace {

// One logged ES order of the run, as the log writes it.
QString logLine(int trade, int id, const QString& action, const QString& type, const QString& price,
                const QString& aux) {
    return QStringLiteral("Trade: %1,  ID# %2,   %3,   1,   ES,   FUT,   200209,   0,   ,   "
                          "GLOBEX,   ,   %4,   %5,   %6")
        .arg(trade)
        .arg(id)
        .arg(action, type, price, aux);
}

} // namespace

class VelquorText1Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Steps: "buy", "short", "fill ID" (at 100), "reset"; then what Text1 shows.
    void showsWhatAWholeRewriteWould_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        const QString buy = logLine(1, 3030, "BUY", "MKT", "0", "0");
        QTest::newRow("an entry") << QStringList{"buy"} << QStringList{buy};
        QTest::newRow("an entry and its exits")
            << QStringList{"buy", "fill 3030"}
            << QStringList{buy, logLine(2, 3040, "SELL", "LMT", "102", "0"),
                           logLine(3, 3050, "SELL", "STP", "0", "98")};
        QTest::newRow("a refusal, then more orders")
            << QStringList{"buy", "buy", "short"}
            << QStringList{buy, logLine(2, 3040, "SELL", "MKT", "0", "0")};
        QTest::newRow("a refusal last")
            << QStringList{"buy", "buy"}
            << QStringList{"You still have a live unfilled Long Market Order !!"};
        QTest::newRow("RESET last") << QStringList{"buy", "reset"}
                                    << QStringList{"Warning: Make sure all live unfilled orders "
                                                   "are cancelled."};
        QTest::newRow("RESET, then an entry and its exits")
            << QStringList{"buy", "short", "reset", "buy", "fill 3050"}
            << QStringList{buy, logLine(2, 3040, "SELL", "MKT", "0", "0"),
                           logLine(3, 3050, "BUY", "MKT", "0", "0"),
                           logLine(4, 3060, "SELL", "LMT", "102", "0"),
                           logLine(5, 3070, "SELL", "STP", "0", "98")};
    }
    void showsWhatAWholeRewriteWould() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        Fixture f;
        f.choose("Option1");
        f.quote(99.75f, 100.25f);
        for (const QString& step : steps) {
            if (step == "buy")
                f.click("Command4");
            else if (step == "short")
                f.click("Command5");
            else if (step == "reset")
                f.click("Command7");
            else
                f.fill(step.section(' ', 1).toInt(), 100);
        }
        QCOMPARE(f.text1(), shown.join('\n'));
    }

    // The box never holds a second copy of the log: after a message the log
    // comes back in the document it was in, one paragraph per order.
    void theLogComesBackWhole() {
        Fixture f;
        f.choose("Option1");
        f.click("Command4");
        const QTextDocument* log = f.logBox()->document();
        f.click("Command4"); // refused: a message
        QVERIFY(f.logBox()->document() != log);
        f.click("Command5");
        QCOMPARE(f.logBox()->document(), log);
        QCOMPARE(log->blockCount(), 2);
        QCOMPARE(log->findBlockByNumber(1).text(), logLine(2, 3040, "SELL", "MKT", "0", "0"));
    }

    void oneLineSelectedAndReadAloud() {
        Fixture f;
        f.choose("Option1");
        f.quote(99.75f, 100.25f);
        f.click("Command4");
        f.fill(3030, 100);
        toolkit::LogBox* box = f.logBox();
        const QString target = logLine(2, 3040, "SELL", "LMT", "102", "0");

        QTextCursor line(box->document()->findBlockByNumber(1));
        box->verticalScrollBar()->setValue(0);
        box->setTextCursor(line);
        box->ensureCursorVisible();
        const QPoint at = box->cursorRect(line).center() + QPoint(30, 0);
        QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(box->textCursor().selection().toPlainText().trimmed(), target);

        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(box);
        QVERIFY(read);
        QCOMPARE(read->text(QAccessible::Name), QStringLiteral("Trade log"));
        QCOMPARE(read->text(QAccessible::Value),
                 QStringList({logLine(1, 3030, "BUY", "MKT", "0", "0"), target,
                              logLine(3, 3050, "SELL", "STP", "0", "98")})
                     .join('\n'));
    }
};

REGISTER_TEST(VelquorText1Test)
#include "tst_velquor_text1.moc"
