/*
 * Drives a PositionBook through sequences of events and checks what it then says about a pair of
 * exits in one month. The rows of check_data hold scripts of short text steps, which play turns
 * into calls on a fresh book, and the verdict that check must then find. Two further tests call
 * the book directly, for the stored holding and for the exits sent but not yet in the reported
 * figures. The order of steps carries the meaning: the same event counts differently before and
 * after an end, a begin or a sent.
 */
#include "orderdesk/position_book.h"

#include <QTest>

#include "testsupport/test_registry.h"

using orderdesk::PositionBook;

using Kind = PositionBook::Verdict::Kind;

// Makes the enum known to Qt's type system for the kind column of check_data. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(orderdesk::PositionBook::Verdict::Kind)

namespace {

PositionBook::Instrument es(const QString& month) {
    return {QStringLiteral("ES"), QStringLiteral("FUT"), month};
}

// Plays one step of a script on the book:
//   "pos ES 200209 1 2"          a position event: symbol, month, position, closing
//   "end", "begin"               positionEnd; the link came back
//   "sent ES 200209 3030 3040"   the window sent these exits
//   "gone 3030"                  that order will not work any more
void play(PositionBook& book, const QString& step) {
    // Words are read by position, so a step must carry all the words of its form and no name may
    // contain a space.
    const QStringList w = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w[0] == "pos") {
        // The average cost is a fixed filler: no row compares it, and holdingKeepsWhatWasReported
        // checks that it is kept.
        book.takePosition({w[1], QStringLiteral("FUT"), w[2]}, w[3].toInt(), 100.25, w[4].toInt());
    } else if (w[0] == "end") {
        book.endSnapshot();
    } else if (w[0] == "begin") {
        book.beginSnapshot();
    } else if (w[0] == "sent") {
        QList<qint32> ids;
        // Skips the verb, symbol and month, so "sent ES 200209 3030 3040" yields the ids 3030 and
        // 3040.
        for (const QString& id : w.mid(3))
            ids << id.toInt();
        book.exitsSent({w[1], QStringLiteral("FUT"), w[2]}, ids);
    } else if (w[0] == "gone") {
        book.orderGone(w[1].toInt());
    } else {
        // QFAIL marks the row as failed and leaves play only; the loop in check goes on to the
        // next step.
        QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
    }
}

} // namespace

class PositionBookTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rule for one click, after a script of events: what the book says
    // for a pair on `side` in ES `month`.
    void check_data() {
        // Each row below streams its values in the order of these columns, with types that match
        // them exactly.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("month");
        QTest::addColumn<bool>("isLong");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("covering");
        QTest::addColumn<QStringList>("otherMonths");
        const QString m = QStringLiteral("200209");
        const QStringList none;

        // Before the first snapshot is complete.
        QTest::newRow("nothing reported") << none << m << true << Kind::NotKnown << 0 << 0 << none;
        // Positions may already be stored, but until the first end a missing one could still
        // arrive, so the answer stays NotKnown and carries no figures.
        QTest::newRow("a position but no end yet")
            << QStringList{"pos ES 200209 1 0"} << m << true << Kind::NotKnown << 0 << 0 << none;
        QTest::newRow("a reconnect before the first end")
            << QStringList{"begin", "pos ES 200209 1 0"} << m << true << Kind::NotKnown << 0 << 0
            << none;

        // Which positions a pair is for.
        QTest::newRow("a flat account")
            << QStringList{"end"} << m << true << Kind::NoPosition << 0 << 0 << none;
        QTest::newRow("long 1") << QStringList{"pos ES 200209 1 0", "end"} << m << true
                                << Kind::Allowed << 1 << 0 << none;
        // The verdict gives position 0 although the book holds 1: a holding on the other side is
        // not reported as the pair's position.
        QTest::newRow("long 1, a short pair") << QStringList{"pos ES 200209 1 0", "end"} << m
                                              << false << Kind::NoPosition << 0 << 0 << none;
        QTest::newRow("short 1, a long pair") << QStringList{"pos ES 200209 -1 0", "end"} << m
                                              << true << Kind::NoPosition << 0 << 0 << none;
        QTest::newRow("short 1, a short pair") << QStringList{"pos ES 200209 -1 0", "end"} << m
                                               << false << Kind::Allowed << -1 << 0 << none;
        QTest::newRow("gone flat after the snapshot")
            << QStringList{"pos ES 200209 1 0", "end", "pos ES 200209 0 0"} << m << true
            << Kind::NoPosition << 0 << 0 << none;
        QTest::newRow("opened after the snapshot") << QStringList{"end", "pos ES 200209 2 0"} << m
                                                   << true << Kind::Allowed << 2 << 0 << none;

        // Another month of the same contract, as on a roll day.
        QTest::newRow("long in the old month")
            << QStringList{"pos ES 200209 1 0", "end"} << "200212" << true << Kind::NoPosition << 0
            << 0 << QStringList{"200209"};
        // Other months are listed only when they are held on the pair's side, so the old short is
        // no hint for a long pair.
        QTest::newRow("short in the old month, a long pair")
            << QStringList{"pos ES 200209 -1 0", "end"} << "200212" << true << Kind::NoPosition << 0
            << 0 << none;
        // The months come back sorted, not in the order reported: 200303 arrives first but is
        // listed second.
        QTest::newRow("long in two other months")
            << QStringList{"pos ES 200303 1 0", "pos ES 200209 3 0", "end"} << "200212" << true
            << Kind::NoPosition << 0 << 0 << QStringList{"200209", "200303"};
        QTest::newRow("another symbol in the old month")
            << QStringList{"pos NQ 200209 1 0", "end"} << "200212" << true << Kind::NoPosition << 0
            << 0 << none;
        // Its own month is held short, which neither allows a long pair nor hides the long in
        // 200209.
        QTest::newRow("the month's own short beside an old long")
            << QStringList{"pos ES 200209 1 0", "pos ES 200212 -1 0", "end"} << "200212" << true
            << Kind::NoPosition << 0 << 0 << QStringList{"200209"};

        // Covered: closing plus uncounted exits at least 2 per contract.
        QTest::newRow("long 1, one closing order") << QStringList{"pos ES 200209 1 1", "end"} << m
                                                   << true << Kind::Allowed << 1 << 1 << none;
        // One contract needs 1 x 2 = 2 closing orders to be covered, so 2 is already enough while
        // the row above, with 1, still allows a pair.
        QTest::newRow("long 1, two closing orders") << QStringList{"pos ES 200209 1 2", "end"} << m
                                                    << true << Kind::Covered << 1 << 2 << none;
        QTest::newRow("long 1, three closing orders")
            << QStringList{"pos ES 200209 1 3", "end"} << m << true << Kind::Covered << 1 << 3
            << none;
        // Two contracts need 4, so the 2 that covered a single contract leave room here.
        QTest::newRow("long 2, two closing orders") << QStringList{"pos ES 200209 2 2", "end"} << m
                                                    << true << Kind::Allowed << 2 << 2 << none;
        // The size counts without its sign: -2 needs 4 closing orders, while the verdict still
        // reports -2.
        QTest::newRow("short 2, four closing orders")
            << QStringList{"pos ES 200209 -2 4", "end"} << m << false << Kind::Covered << -2 << 4
            << none;

        // The window's own exits, until the workstation's figures count them.
        QTest::newRow("a pair sent, not counted yet")
            << QStringList{"pos ES 200209 1 0", "end", "sent ES 200209 3030 3040"} << m << true
            << Kind::Covered << 1 << 2 << none;
        // The event's 2 replaces the two uncounted exits instead of adding to them; counting both
        // would give 4.
        QTest::newRow("a pair sent, then counted")
            << QStringList{"pos ES 200209 1 0", "end", "sent ES 200209 3030 3040",
                           "pos ES 200209 1 2"}
            << m << true << Kind::Covered << 1 << 2 << none;
        // An event for the instrument ends the uncounted state of its exits even when its own
        // closing figure is 0, leaving 0 + 0. The reported figure wins over what the window
        // remembers.
        QTest::newRow("a pair sent, then an event without them")
            << QStringList{"pos ES 200209 1 0", "end", "sent ES 200209 3030 3040",
                           "pos ES 200209 1 0"}
            << m << true << Kind::Allowed << 1 << 0 << none;
        // The new long in 200212 is also missing from otherMonths: the list stays empty when the
        // month asked about has a position for the pair.
        QTest::newRow("an event for another month counts nothing")
            << QStringList{"pos ES 200209 1 0", "end", "sent ES 200209 3030 3040",
                           "pos ES 200212 1 0"}
            << m << true << Kind::Covered << 1 << 2 << none;
        // Only the order that is gone stops counting: 2 - 1 = 1, below the 2 needed, so a new pair
        // is allowed.
        QTest::newRow("a pair sent, its target rejected")
            << QStringList{"pos ES 200209 1 0", "end", "sent ES 200209 3030 3040", "gone 3030"} << m
            << true << Kind::Allowed << 1 << 1 << none;
        QTest::newRow("another order gone")
            << QStringList{"pos ES 200209 1 0", "end", "sent ES 200209 3030 3040", "gone 3050"} << m
            << true << Kind::Covered << 1 << 2 << none;
        QTest::newRow("long 2, one pair sent")
            << QStringList{"pos ES 200209 2 0", "end", "sent ES 200209 3030 3040"} << m << true
            << Kind::Allowed << 2 << 2 << none;
        QTest::newRow("long 2, two pairs sent")
            << QStringList{"pos ES 200209 2 0", "end", "sent ES 200209 3030 3040",
                           "sent ES 200209 3050 3060"}
            << m << true << Kind::Covered << 2 << 4 << none;
        // Counted and uncounted exits add up: 2 from the event plus 2 sent after it make 4, which
        // covers two contracts.
        QTest::newRow("long 2, one pair counted, one not")
            << QStringList{"pos ES 200209 2 0", "end", "sent ES 200209 3030 3040",
                           "pos ES 200209 2 2", "sent ES 200209 3050 3060"}
            << m << true << Kind::Covered << 2 << 4 << none;

        // A reconnect: its snapshot is the whole picture.
        QTest::newRow("flat while the link was away")
            << QStringList{"pos ES 200209 1 0", "end", "begin", "end"} << m << true
            << Kind::NoPosition << 0 << 0 << none;
        QTest::newRow("still held after the reconnect")
            << QStringList{"pos ES 200209 1 0", "end", "begin", "pos ES 200209 1 0", "end"} << m
            << true << Kind::Allowed << 1 << 0 << none;
        // The position was reported after the first end but before the begin, so it belongs to the
        // old picture and does not survive an empty new snapshot.
        QTest::newRow("a change before the drop, flat after it")
            << QStringList{"end", "pos ES 200209 1 0", "begin", "end"} << m << true
            << Kind::NoPosition << 0 << 0 << none;
        // With no begin, the events since the previous end make up the new snapshot. Only 200212
        // was repeated, so the second end drops 200209 and leaves the other month as the hint.
        QTest::newRow("a second snapshot without a reconnect seen")
            << QStringList{"pos ES 200209 1 0", "pos ES 200212 1 0", "end", "pos ES 200212 1 0",
                           "end"}
            << m << true << Kind::NoPosition << 0 << 0 << QStringList{"200212"};
        // A begin alone clears nothing and does not return the book to NotKnown; the old holding
        // answers until new events or the end replace it.
        QTest::newRow("the old picture while the new one comes")
            << QStringList{"pos ES 200209 1 0", "end", "begin"} << m << true << Kind::Allowed << 1
            << 0 << none;
        // No second end is needed for a month already reported again: its closing figure of 2
        // counts as soon as the event arrives.
        QTest::newRow("the new snapshot applies at once")
            << QStringList{"pos ES 200209 1 0", "end", "begin", "pos ES 200209 1 2"} << m << true
            << Kind::Covered << 1 << 2 << none;
        // The covering of 2 comes from the snapshot alone. Had the sent exits been kept through
        // the reconnect as well, it would be 4.
        QTest::newRow("exits sent before the drop, counted by the snapshot")
            << QStringList{"pos ES 200209 1 0", "end", "sent ES 200209 3030 3040", "begin",
                           "pos ES 200209 1 2", "end"}
            << m << true << Kind::Covered << 1 << 2 << none;
        // With both exits gone and the snapshot reporting no closing orders, nothing stale is left
        // to block a new pair.
        QTest::newRow("exits sent before the drop, never arrived")
            << QStringList{"pos ES 200209 1 0", "end",       "sent ES 200209 3030 3040", "begin",
                           "gone 3030",         "gone 3040", "pos ES 200209 1 0",        "end"}
            << m << true << Kind::Allowed << 1 << 0 << none;
    }
    void check() {
        QFETCH(QStringList, script);
        QFETCH(QString, month);
        QFETCH(bool, isLong);
        QFETCH(Kind, kind);
        QFETCH(int, position);
        QFETCH(int, covering);
        QFETCH(QStringList, otherMonths);
        // A new book for each row, so nothing carries over from the row before.
        PositionBook book;
        for (const QString& step : script)
            play(book, step);
        const PositionBook::Verdict verdict =
            book.check(es(month), isLong ? PositionBook::Side::Long : PositionBook::Side::Short);
        QCOMPARE(verdict.kind, kind);
        QCOMPARE(verdict.position, position);
        QCOMPARE(verdict.covering, covering);
        QCOMPARE(verdict.otherMonths, otherMonths);
    }

    void holdingKeepsWhatWasReported() {
        PositionBook book;
        book.takePosition(es("200209"), -3, 4323.25, 2);
        book.endSnapshot();
        QVERIFY(book.known());
        const auto held = book.holding(es("200209"));
        // Leaves the test when there is no holding, before the lines below dereference it.
        QVERIFY(held);
        QCOMPARE(held->position, -3);
        QCOMPARE(held->avgCost, 4323.25);
        QCOMPARE(held->closing, 2);
        QCOMPARE(book.holding(es("200212")), std::nullopt);
        // The security type is part of what identifies a holding: the same symbol and month as an
        // option finds nothing.
        QCOMPARE(book.holding({QStringLiteral("ES"), QStringLiteral("OPT"), "200209"}),
                 std::nullopt);
    }

    void uncountedPerInstrument() {
        PositionBook book;
        // Exits are remembered even with no position reported and no snapshot complete.
        book.exitsSent(es("200209"), {3030, 3040});
        book.exitsSent(es("200212"), {3050, 3060});
        QCOMPARE(book.uncounted(es("200209")), 2);
        // Clears the uncounted exits of 200212 only; the two of 200209 wait for an event of their
        // own.
        book.takePosition(es("200212"), 1, 100, 2);
        QCOMPARE(book.uncounted(es("200209")), 2);
        QCOMPARE(book.uncounted(es("200212")), 0);
        // The report names just the order id, so the book itself has to find which instrument's
        // exits it belongs to.
        book.orderGone(3040);
        QCOMPARE(book.uncounted(es("200209")), 1);
        // A second report of it changes nothing.
        book.orderGone(3040);
        QCOMPARE(book.uncounted(es("200209")), 1);
    }
};

REGISTER_TEST(PositionBookTest)
#include "tst_position_book.moc"
