#include "toolkit/log_box.h"

#include <QAccessible>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include "testsupport/test_registry.h"

namespace {

using toolkit::LogBox;

// A log long enough that its older lines share paragraphs.
constexpr int kLongLog = LogBox::kNewestOwnParagraphs + 3 * LogBox::kLinesPerParagraph + 5;

// A box of Text1's size on the offscreen screen.
struct Box {
    LogBox box;
    QStringList written; // every log line, oldest first
    explicit Box(int height = 57) {
        box.resize(505, height);
        box.show();
    }
    QScrollBar* bar() { return box.verticalScrollBar(); }
    // Shows what the box keeps for its next frame.
    void settle() { box.showPendingLines(); }
    // A line logged by a handler that has then returned.
    void append(const QString& line) {
        written.append(line);
        box.appendLogLine(line);
        settle();
    }
    void lines(int count, const QString& stem = QStringLiteral("line ")) {
        for (int i = 0; i < count; ++i)
            append(stem + QString::number(i));
    }
    // Where log line `index` starts in the text, each line ending in one character.
    int offsetOf(int index) const {
        int offset = 0;
        for (int i = 0; i < index; ++i)
            offset += int(written.at(i).size()) + 1;
        return offset;
    }
    // Where on screen the text of log line `index` is.
    QPoint pointOf(int index) {
        QTextCursor at(box.document());
        at.setPosition(offsetOf(index));
        return box.cursorRect(at).center() + QPoint(20, 0);
    }
    // Scrolls log line `index` to the middle of the view.
    void bringIntoView(int index) {
        QTextCursor at(box.document());
        at.setPosition(offsetOf(index));
        box.setTextCursor(at);
        box.centerCursor();
    }
    void tripleClick(QPoint at) {
        QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, at);
    }
    QString selected() const { return box.textCursor().selection().toPlainText(); }
};

// The same picture, give or take the fraction of a pixel a scroll leaves,
// which depends on the paragraphs scrolled over.
bool sameLook(const QImage& shown, const QImage& expected) {
    if (shown.size() != expected.size())
        return false;
    const int width = shown.width(), height = shown.height() - 2;
    for (const int dy : {0, -1, 1})
        if (shown.copy(0, 1, width, height) == expected.copy(0, 1 + dy, width, height))
            return true;
    return false;
}

// Log lines of the length and look of the real ones.
QString tradeLine(int index) {
    return QStringLiteral("Trade: %1,  ID# %2,   SELL,   1,   ES,   FUT,   200209,   0,   ,   "
                          "GLOBEX,   ,   LMT,   4323.25,   0")
        .arg(index + 1)
        .arg(3030 + 10 * index);
}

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

    // A handler logs an exit pair: the box shows both lines together after it
    // has returned, and a message the same handler shows after them still wins.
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

    // The box lays out and paints a logged line a frame later, by itself:
    // not among the calls the handler queued, which run before the event
    // loop reads the workstation's answer to the order just logged.
    void linesShowAFrameLaterByThemselves() {
        Box b;
        b.box.showMessage(QStringLiteral("Choose ES or NQ"));
        b.box.appendLogLine(QStringLiteral("entry"));
        QCoreApplication::sendPostedEvents();
        QVERIFY(b.box.hasPendingLines());
        QCOMPARE(b.box.toPlainText(), QStringLiteral("Choose ES or NQ"));
        b.box.appendLogLine(QStringLiteral("target"));
        QTRY_VERIFY(b.box.showsLog());
        QVERIFY(!b.box.hasPendingLines());
        QCOMPARE(b.box.toPlainText(), QStringLiteral("entry\ntarget"));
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

    // Short logs, and long ones whose older lines share paragraphs.
    void newestLineStaysInView_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("40 lines") << 40;
        QTest::newRow("a long log") << kLongLog;
    }
    void newestLineStaysInView() {
        QFETCH(int, count);
        Box b;
        b.lines(count);
        QTRY_COMPARE(b.bar()->value(), b.bar()->maximum());
        QVERIFY(b.bar()->maximum() > 0);
        for (int i = 0; i < 5; ++i) {
            b.append(QStringLiteral("more ") + QString::number(i));
            QCOMPARE(b.bar()->value(), b.bar()->maximum());
            const QRect newest = b.box.cursorRect(QTextCursor(b.box.document()->lastBlock()));
            QVERIFY(b.box.viewport()->rect().contains(newest.center()));
            // and at the foot of the box, not above empty space
            QVERIFY2(b.box.viewport()->rect().bottom() - newest.bottom() <
                         b.box.fontMetrics().lineSpacing(),
                     qPrintable(QString::number(newest.bottom())));
        }
    }

    void scrolledUpStaysWhereTheUserIs_data() { newestLineStaysInView_data(); }
    void scrolledUpStaysWhereTheUserIs() {
        QFETCH(int, count);
        Box b;
        b.lines(count);
        b.bar()->setValue(3);
        const QString top = b.box.cursorForPosition(QPoint(5, 5)).block().text();
        b.lines(5, QStringLiteral("more "));
        QCOMPARE(b.bar()->value(), 3);
        QCOMPARE(b.box.cursorForPosition(QPoint(5, 5)).block().text(), top);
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

    // A long log, with an empty line and messages between, reads as written,
    // to the character, also to assistive technology; its older lines share
    // paragraphs, so they do not keep a layout each.
    void longLogReadsAsWritten_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("messageEvery");
        QTest::newRow("only lines") << kLongLog << 0;
        QTest::newRow("a message now and then") << kLongLog << 97;
        QTest::newRow("many more lines") << 4 * kLongLog << 0;
    }
    void longLogReadsAsWritten() {
        QFETCH(int, count);
        QFETCH(int, messageEvery);
        Box b;
        for (int i = 0; i < count; ++i) {
            if (messageEvery && i % messageEvery == 0)
                b.box.showMessage(QStringLiteral("refused"));
            b.append(i == 40 ? QString() : tradeLine(i));
        }
        const QString log = b.written.join('\n');
        QCOMPARE(b.box.toPlainText(), log);
        QVERIFY2(b.box.document()->blockCount() <=
                     LogBox::kNewestOwnParagraphs + LogBox::kJoinedAtOnce +
                         (count - LogBox::kNewestOwnParagraphs) / LogBox::kLinesPerParagraph + 2,
                 qPrintable(QString::number(b.box.document()->blockCount())));

        // Read by line as the same lines in a bare QPlainTextEdit are.
        QPlainTextEdit bare;
        bare.resize(b.box.size());
        bare.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        bare.show();
        for (const QString& line : b.written)
            bare.appendPlainText(line);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&b.box);
        QAccessibleInterface* readBare = QAccessible::queryAccessibleInterface(&bare);
        QVERIFY(read && readBare);
        QCOMPARE(read->text(QAccessible::Value), log);
        QAccessibleTextInterface* text = read->textInterface();
        QAccessibleTextInterface* textBare = readBare->textInterface();
        QVERIFY(text && textBare);
        QCOMPARE(text->characterCount(), int(log.size()));
        for (const int line : {0, 3, LogBox::kLinesPerParagraph, 100, count - 1}) {
            for (const int into : {2, 100}) {
                const int offset = qMin(b.offsetOf(line) + into, b.offsetOf(line + 1) - 1);
                int start = 0, end = 0, bareStart = 0, bareEnd = 0;
                QCOMPARE(text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end),
                         textBare->textAtOffset(offset, QAccessible::LineBoundary, &bareStart,
                                                &bareEnd));
                QCOMPARE(start, bareStart);
                QCOMPARE(end, bareEnd);
            }
        }
    }

    // An older line scrolled back into view shows, and a triple click selects
    // that one line, which copies as itself; dragging on selects whole lines.
    void olderLineScrolledBackSelectsAlone_data() {
        QTest::addColumn<int>("line");
        QTest::newRow("the oldest") << 0;
        QTest::newRow("last of a shared paragraph") << LogBox::kLinesPerParagraph - 1;
        QTest::newRow("first of the next") << LogBox::kLinesPerParagraph;
        QTest::newRow("within one") << 2 * LogBox::kLinesPerParagraph + 7;
        QTest::newRow("among the newest") << kLongLog - 4;
    }
    void olderLineScrolledBackSelectsAlone() {
        QFETCH(int, line);
        Box b(200);
        for (int i = 0; i < kLongLog; ++i)
            b.append(tradeLine(i));
        QCOMPARE(b.bar()->value(), b.bar()->maximum());
        b.bringIntoView(line);
        const QPoint at = b.pointOf(line);
        QVERIFY(b.box.viewport()->rect().contains(at));

        const int top = b.bar()->value();
        b.tripleClick(at);
        QCOMPARE(b.bar()->value(), top);
        QCOMPARE(b.pointOf(line), at);
        QCOMPARE(b.selected().trimmed(), b.written.at(line));
        QCOMPARE(b.box.textCursor().selectionStart(), b.offsetOf(line));
        b.box.copy();
        QCOMPARE(QGuiApplication::clipboard()->text().trimmed(), b.written.at(line));

        // Pressed a third time and dragged to the line below.
        b.box.textCursor().clearSelection();
        QTest::mouseDClick(b.box.viewport(), Qt::LeftButton, {}, b.pointOf(line));
        QTest::mousePress(b.box.viewport(), Qt::LeftButton, {}, b.pointOf(line));
        const QPoint below = b.pointOf(line + 1);
        QMouseEvent drag(QEvent::MouseMove, below, b.box.viewport()->mapToGlobal(below),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(b.box.viewport(), &drag);
        QTest::mouseRelease(b.box.viewport(), Qt::LeftButton, {}, below);
        QCOMPARE(b.selected().trimmed(),
                 b.written.at(line) + QStringLiteral("\n") + b.written.at(line + 1));
    }

    // Joining older lines does not move the user's caret or selection, nor
    // what it selects.
    void selectionSurvivesJoining_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to"); // characters from the start of line 20
        const int line = int(tradeLine(20).size());
        QTest::newRow("caret at a line's start") << 0 << 0;
        QTest::newRow("caret at a line's end") << line << line;
        QTest::newRow("one line") << 0 << line;
        QTest::newRow("one line with its end") << 0 << line + 1;
        QTest::newRow("from the line before's end") << -1 << line;
        QTest::newRow("backwards over three lines") << 3 * (line + 1) << 0;
    }
    void selectionSurvivesJoining() {
        QFETCH(int, from);
        QFETCH(int, to);
        Box b;
        for (int i = 0; i < LogBox::kNewestOwnParagraphs + 10; ++i)
            b.append(tradeLine(i));
        const int anchor = b.offsetOf(20) + from;
        const int position = b.offsetOf(20) + to;
        QTextCursor user(b.box.document());
        user.setPosition(anchor);
        user.setPosition(position, QTextCursor::KeepAnchor);
        b.box.setTextCursor(user);
        b.bar()->setValue(b.bar()->maximum()); // back to the newest line
        for (int i = LogBox::kNewestOwnParagraphs + 10; i < kLongLog; ++i)
            b.append(tradeLine(i));

        const int later = b.offsetOf(24);
        QVERIFY2(b.box.document()->findBlock(later).position() < later, "no lines were joined");
        QCOMPARE(b.box.textCursor().anchor(), anchor);
        QCOMPARE(b.box.textCursor().position(), position);
        QCOMPARE(b.selected(),
                 b.written.join('\n').mid(qMin(anchor, position), qAbs(position - anchor)));
    }

    // Older lines that share paragraphs look as lines of their own would: the
    // box scrolled to its start, and back to the newest line, paints what a
    // bare QPlainTextEdit with the same lines paints, a wrapped line and an
    // empty one among them.
    void joinedLinesLookAsBefore() {
        Box b(120);
        QPlainTextEdit bare;
        bare.setReadOnly(true);
        bare.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        bare.resize(505, 120);
        bare.show();
        for (QWidget* box : {static_cast<QWidget*>(&b.box), static_cast<QWidget*>(&bare)})
            box->setFocusPolicy(Qt::NoFocus); // no caret drawn in either
        for (int i = 0; i < kLongLog; ++i) {
            const QString line = i == 2   ? tradeLine(i) + QStringLiteral(" ") + tradeLine(i)
                                 : i == 4 ? QString()
                                          : tradeLine(i);
            b.append(line);
            bare.appendPlainText(line);
        }
        QVERIFY(b.box.document()->blockCount() < bare.document()->blockCount());
        for (const bool start : {true, false}) {
            b.bar()->setValue(start ? 0 : b.bar()->maximum());
            bare.verticalScrollBar()->setValue(start ? 0 : bare.verticalScrollBar()->maximum());
            QVERIFY2(
                sameLook(b.box.viewport()->grab().toImage(), bare.viewport()->grab().toImage()),
                start ? "at the start" : "at the newest line");
        }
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
