#include "toolkit/log_box.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include "testsupport/test_registry.h"

namespace {

// A box of Text1's size on the offscreen screen.
struct Box {
    toolkit::LogBox box;
    Box() {
        box.resize(505, 57);
        box.show();
    }
    QScrollBar* bar() { return box.verticalScrollBar(); }
    // Lets the event loop deliver what the box queued for after the handler.
    void settle() { QCoreApplication::sendPostedEvents(&box, QEvent::MetaCall); }
    // A line logged by a handler that has then returned.
    void append(const QString& line) {
        box.appendLogLine(line);
        settle();
    }
    void lines(int count, const QString& stem = QStringLiteral("line ")) {
        for (int i = 0; i < count; ++i)
            append(stem + QString::number(i));
    }
};

} // namespace

class LogBoxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Steps: "L text" adds a log line, "M text" shows a message. After every
    // step the box shows what a whole rewrite would: the message, or every
    // log line so far, oldest first.
    void showsWhatAWholeRewriteWould_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing yet") << QStringList{} << "";
        QTest::newRow("a message")
            << QStringList{"M Choose ES or NQ.\r\nThen buy."} << "Choose ES or NQ.\nThen buy.";
        QTest::newRow("lines") << QStringList{"L one", "L two", "L three"} << "one\ntwo\nthree";
        QTest::newRow("message then lines")
            << QStringList{"M hello", "L one", "L two"} << "one\ntwo";
        QTest::newRow("a message between lines")
            << QStringList{"L one", "L two", "M refused", "L three"} << "one\ntwo\nthree";
        QTest::newRow("lines then a message")
            << QStringList{"L one", "M You still have a live unfilled Long Market Order !!"}
            << "You still have a live unfilled Long Market Order !!";
        QTest::newRow("two messages in a row")
            << QStringList{"L one", "M first", "M second", "L two"} << "one\ntwo";
        QTest::newRow("an empty line") << QStringList{"L one", "L ", "L three"} << "one\n\nthree";
    }
    void showsWhatAWholeRewriteWould() {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        Box b;
        for (const QString& step : steps) {
            if (step.startsWith('L'))
                b.append(step.mid(2));
            else
                b.box.showMessage(step.mid(2));
        }
        b.settle();
        QCOMPARE(b.box.toPlainText(), shown);
        QCOMPARE(b.box.showsLog(), !steps.isEmpty() && steps.last().startsWith('L'));
    }

    // A handler logs an exit pair: the box shows both lines once it returns,
    // and a message the same handler shows after them still wins.
    void linesShowOnceTheHandlerReturns() {
        Box b;
        b.box.showMessage(QStringLiteral("Place your entry price"));
        b.box.appendLogLine(QStringLiteral("target"));
        b.box.appendLogLine(QStringLiteral("stop"));
        QCOMPARE(b.box.toPlainText(), QStringLiteral("Place your entry price"));
        b.settle();
        QCOMPARE(b.box.toPlainText(), QStringLiteral("target\nstop"));

        b.box.appendLogLine(QStringLiteral("entry"));
        b.box.showMessage(QStringLiteral("refused"));
        b.settle();
        QCOMPARE(b.box.toPlainText(), QStringLiteral("refused"));
        b.append(QStringLiteral("next"));
        QCOMPARE(b.box.toPlainText(), QStringLiteral("target\nstop\nentry\nnext"));
    }

    void readOnlySelectableNamedAndWithoutUndo() {
        Box b;
        QVERIFY(b.box.isReadOnly());
        QCOMPARE(b.box.textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QCOMPARE(b.box.accessibleName(), QStringLiteral("Trade log"));
        QCOMPARE(b.box.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        b.box.showMessage(QStringLiteral("x"));
        QVERIFY(!b.box.document()->isUndoRedoEnabled());
        b.append(QStringLiteral("y"));
        QVERIFY(!b.box.document()->isUndoRedoEnabled());
        QTest::keyClicks(&b.box, QStringLiteral("typed"));
        QCOMPARE(b.box.toPlainText(), QStringLiteral("y"));
    }

    // The log's document is brought back, not rebuilt: the same object, with
    // the lines it had, and the message's document is kept for the next one.
    void swappingKeepsBothDocuments() {
        Box b;
        b.lines(3);
        QPointer<QTextDocument> log = b.box.document();
        b.box.showMessage(QStringLiteral("refused"));
        QPointer<QTextDocument> message = b.box.document();
        QVERIFY(message != log);
        b.append(QStringLiteral("line 3"));
        QCOMPARE(b.box.document(), log.data());
        b.box.showMessage(QStringLiteral("again"));
        QCOMPARE(b.box.document(), message.data());
        QVERIFY(log);
        QCOMPARE(log->blockCount(), 4);
        QCOMPARE(b.box.logDocument(), log.data());
    }

    void newestLineStaysInView() {
        Box b;
        b.lines(40);
        QTRY_COMPARE(b.bar()->value(), b.bar()->maximum());
        QVERIFY(b.bar()->maximum() > 0);
        b.lines(5, QStringLiteral("more "));
        QCOMPARE(b.bar()->value(), b.bar()->maximum());
    }

    void scrolledUpStaysWhereTheUserIs() {
        Box b;
        b.lines(40);
        b.bar()->setValue(3);
        b.lines(5, QStringLiteral("more "));
        QCOMPARE(b.bar()->value(), 3);
    }

    void backFromAMessageTheNewLineIsInView() {
        Box b;
        b.lines(40);
        b.bar()->setValue(0);
        b.box.showMessage(QStringLiteral("a message"));
        b.append(QStringLiteral("the newest"));
        QCOMPARE(b.bar()->value(), b.bar()->maximum());
        const QTextBlock shown = b.box.cursorForPosition(QPoint(5, 5)).block();
        QVERIFY2(shown.blockNumber() >= 38, qPrintable(QString::number(shown.blockNumber())));
    }

    // A triple click selects that one line of the log, which copies as itself.
    void oneLineSelectedByTripleClick() {
        Box b;
        b.box.resize(505, 120);
        b.append(QStringLiteral("Trade: 1,  ID# 3030,   BUY"));
        b.append(QStringLiteral("Trade: 2,  ID# 3040,   SELL"));
        b.append(QStringLiteral("Trade: 3,  ID# 3050,   SELL"));
        QTextCursor second(b.box.document()->findBlockByNumber(1));
        const QPoint at = b.box.cursorRect(second).center() + QPoint(20, 0);
        QWidget* viewport = b.box.viewport();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QCOMPARE(b.box.textCursor().selection().toPlainText().trimmed(),
                 QStringLiteral("Trade: 2,  ID# 3040,   SELL"));
    }

    void oneLineSelectedByKeyboard() {
        Box b;
        b.append(QStringLiteral("first"));
        b.append(QStringLiteral("second"));
        b.box.setFocus();
        QTest::keyClick(&b.box, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&b.box, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(b.box.textCursor().selectedText(), QStringLiteral("first"));
    }

    void assistiveTechnologyReadsTheText() {
        Box b;
        b.append(QStringLiteral("Trade: 1,  ID# 3030"));
        b.append(QStringLiteral("Trade: 2,  ID# 3040"));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&b.box);
        QVERIFY(read);
        QCOMPARE(read->text(QAccessible::Name), QStringLiteral("Trade log"));
        QCOMPARE(read->text(QAccessible::Value),
                 QStringLiteral("Trade: 1,  ID# 3030\nTrade: 2,  ID# 3040"));
        QAccessibleTextInterface* text = read->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 39);
        int start = 0, end = 0;
        QCOMPARE(text->textAtOffset(25, QAccessible::LineBoundary, &start, &end).trimmed(),
                 QStringLiteral("Trade: 2,  ID# 3040"));
    }
};

REGISTER_TEST(LogBoxTest)
#include "tst_log_box.moc"
