/*
 * Feeds position reports and the end of the snapshot into the window, clicks a send button, and
 * checks the orders recorded and the sentence in Text1. With the feature listed, a position of n
 * contracts is covered by 2n exit orders, a target and a stop for each, and a click is refused
 * once that many exist. The count takes in exits reported by the workstation as well as those the
 * window sent itself. Until the snapshot has ended a click sends nothing, so the tests that expect
 * a pair deliver the end first.
 */
#include "pomeral_fixture.h"

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;

using namespace pomeral_testing;

namespace {

// Given to a fixture to switch the position check on; a fixture built without it lists no such
// feature.
const QList<PlatformControl::Feature> kPositions{PlatformControl::Feature::Positions};

// Counts groups, as a pair is sent under one group of its own. Calls made before the last clear()
// of the control are not included.
int pairsSent(const Fixture& f) {
    return int(f.control.callsNamed(QStringLiteral("orderGroup")).size());
}

// A full pair adds 2 to this count.
int ordersSubmitted(const Fixture& f) {
    return int(f.control.callsNamed(QStringLiteral("submitOrder")).size());
}

// Both entries in force, so only the positions decide.
void typeEntries(Fixture& f) {
    // Text5 takes the long entry, which Command1 uses, and Text2 the short entry, which Command2
    // uses.
    f.type("Text5", QStringLiteral("100"));
    f.type("Text2", QStringLiteral("120"));
}

} // namespace

// Pomeral with a workstation that reports the account's positions: a click
// sends a pair only for a position of its side in its month that is not
// covered yet.
class PomeralPositionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void asksForPositionsAtStartUp() {
        Fixture f(ordinaryDay(), kPositions);
        // The whole log is compared, so the request must come once and after the connection is
        // opened.
        QCOMPARE(f.control.log(), (QStringList{"openConnection(, 7496)", "reqPositions()"}));
        QCOMPARE(f.text1(),
                 QStringLiteral("Place your entry price in the appropriate box and click "
                                "the corresponding send button.\n\nCan handle multiple "
                                "trades."));
    }

    // The real link knows the features only once connected, before its next id.
    void asksOnceTheConnectionListsThem() {
        Fixture f;
        Q_EMIT f.control.onNextValidId(1);
        // With no such feature listed yet, the id alone must not cause a request.
        QCOMPARE(f.control.callsNamed(QStringLiteral("reqPositions")).size(), 0);
        f.control.features = kPositions;
        Q_EMIT f.control.onNextValidId(1);
        Q_EMIT f.control.onNextValidId(1); // a reconnection: the control restores the request
        QCOMPARE(f.control.log(), (QStringList{"openConnection(, 7496)", "reqPositions()"}));
    }

    // A click the positions do not allow sends nothing and says why.
    void refusedClicks_data() {
        QTest::addColumn<QDate>("today");
        // For example "200209 -2 5" is a short of 2 contracts in 200209 with 5 closing orders
        // already working; the sign gives the side.
        QTest::addColumn<QStringList>("positions"); // "MONTH POSITION CLOSING" or "end"
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        const QDate day = ordinaryDay();
        const QDate rollDay(2002, 9, 12); // the month in force is 200212
        // The position itself has arrived, but without the end of the snapshot the picture may be
        // incomplete, so the click is refused.
        QTest::newRow("before positionEnd")
            << day << QStringList{"200209 1 0"} << "Command1"
            << "The workstation has not reported the account's positions yet: NO exit orders "
               "were sent.";
        QTest::newRow("no position") << day << QStringList{"end"} << "Command1"
                                     << "The account holds no long ES 200209 position: NO exit "
                                        "orders were sent.";
        QTest::newRow("a short only, a long click")
            << day << QStringList{"200209 -1 0", "end"} << "Command1"
            << "The account holds no long ES 200209 position: NO exit orders were sent.";
        QTest::newRow("a long only, a short click")
            << day << QStringList{"200209 1 0", "end"} << "Command2"
            << "The account holds no short ES 200209 position: NO exit orders were sent.";
        // Reports after the end keep changing the picture: a position of 0 takes away the long
        // reported before it.
        QTest::newRow("gone flat since the snapshot")
            << day << QStringList{"200209 1 0", "end", "200209 0 0"} << "Command1"
            << "The account holds no long ES 200209 position: NO exit orders were sent.";
        // The long is in a month other than the one in force, so it does not allow a pair, but the
        // sentence names where it is.
        QTest::newRow("the old month held on the roll day")
            << rollDay << QStringList{"200209 1 0", "end"} << "Command1"
            << "The account holds no long ES 200212 position (its long position is in ES "
               "200209): NO exit orders were sent.";
        // 200303 is reported first and yet named second: the months are told in order, not as they
        // arrived.
        QTest::newRow("two other months held short")
            << rollDay << QStringList{"200303 -1 0", "200209 -2 0", "end"} << "Command2"
            << "The account holds no short ES 200212 position (its short positions are in ES "
               "200209 and ES 200303): NO exit orders were sent.";
        // One contract takes 2 exits and 2 are working, so there is no room for a pair.
        QTest::newRow("covered by exits from elsewhere")
            << day << QStringList{"200209 1 2", "end"} << "Command1"
            << "The long ES 200209 position of 1 contract is already covered by 2 exit orders "
               "(a target and a stop per contract): NO exit orders were sent.";
        // Two contracts take 4 exits; 5 is over the limit and is refused just as an exact 4 would
        // be.
        QTest::newRow("a short of 2 covered")
            << day << QStringList{"200209 -2 5", "end"} << "Command2"
            << "The short ES 200209 position of 2 contracts is already covered by 5 exit orders "
               "(a target and a stop per contract): NO exit orders were sent.";
    }
    void refusedClicks() {
        QFETCH(QDate, today);
        QFETCH(QStringList, positions);
        QFETCH(QString, button);
        QFETCH(QString, text);
        Fixture f(today, kPositions);
        typeEntries(f);
        // Steps are played in the order of the row, which matters where a report follows the end.
        for (const QString& step : positions) {
            if (step == "end") {
                f.positionEnd();
                continue;
            }
            const QStringList w = step.split(' ');
            f.position(w[0], w[1].toInt(), w[2].toInt());
        }
        // Drops the calls made at start-up, so the empty log below proves that the click made no
        // call at all.
        f.control.clear();
        f.click(qPrintable(button));
        QCOMPARE(f.control.log(), QStringList());
        QCOMPARE(f.text1(), text);
        // A refused click must not use up a group number either.
        QCOMPARE(stateOf(*f.window).groupCounter(), qint16(0));
    }

    void aPositionAllowsAPair_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("closing");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::newRow("long 1") << 1 << 0 << "Command1"
                                << "SELL";
        QTest::newRow("short 1") << -1 << 0 << "Command2"
                                 << "BUY";
        // One exit of the 2 needed is there, so the position is not covered yet and a whole pair
        // still goes out, not just the missing order.
        QTest::newRow("long 1 with a stop from elsewhere") << 1 << 1 << "Command1"
                                                           << "SELL";
    }
    void aPositionAllowsAPair() {
        QFETCH(int, position);
        QFETCH(int, closing);
        QFETCH(QString, button);
        QFETCH(QString, action);
        Fixture f(ordinaryDay(), kPositions);
        typeEntries(f);
        f.position(QStringLiteral("200209"), position, closing);
        f.positionEnd();
        f.click(qPrintable(button));
        const auto orders = f.control.callsNamed(QStringLiteral("submitOrder"));
        QCOMPARE(orders.size(), 2);
        // Argument 1 is the action. Both exits close the position, so they share the side opposite
        // to it.
        QCOMPARE(orders[0].args[1].toString(), action);
        QCOMPARE(orders[1].args[1].toString(), action);
        QVERIFY(f.text1().startsWith(QStringLiteral("Trade: 1,  ID# 3030,   ") + action));
    }

    // The pair a click sent covers a position of 1 before the workstation's
    // figures include it, and once they do it is not counted twice.
    void coveredAfterOnePair() {
        Fixture f(ordinaryDay(), kPositions);
        typeEntries(f);
        f.position(QStringLiteral("200209"), 1);
        f.positionEnd();
        f.click("Command1");
        QCOMPARE(ordersSubmitted(f), 2);
        const QString covered = QStringLiteral(
            "The long ES 200209 position of 1 contract is already covered by 2 exit orders (a "
            "target and a stop per contract): NO exit orders were sent.");
        // The workstation's figure is still 0 here; the window's own two orders are what makes the
        // position covered.
        f.click("Command1");
        QCOMPARE(ordersSubmitted(f), 2);
        QCOMPARE(f.text1(), covered);
        // If the reported 2 were added to the window's own 2, the sentence would speak of 4 exit
        // orders.
        f.position(QStringLiteral("200209"), 1, 2); // the workstation counts them
        f.click("Command1");
        QCOMPARE(ordersSubmitted(f), 2);
        QCOMPARE(f.text1(), covered);
        QCOMPARE(pairsSent(f), 1);
    }

    void aPositionOfTwoAllowsTwoPairs() {
        Fixture f(ordinaryDay(), kPositions);
        typeEntries(f);
        f.position(QStringLiteral("200209"), 2);
        f.positionEnd();
        // Two contracts take 4 exits: the first click finds 0 and the second finds 2, so both
        // send; the third finds 4 and is refused.
        f.click("Command1");
        f.click("Command1");
        QCOMPARE(pairsSent(f), 2);
        QCOMPARE(ordersSubmitted(f), 4);
        f.click("Command1");
        QCOMPARE(pairsSent(f), 2);
        QCOMPARE(f.text1(), QStringLiteral("The long ES 200209 position of 2 contracts is already "
                                           "covered by 4 exit orders (a target and a stop per "
                                           "contract): NO exit orders were sent."));
    }

    // An exit the workstation refused before it counted it covers nothing.
    void aRejectedExitNoLongerCovers() {
        Fixture f(ordinaryDay(), kPositions);
        typeEntries(f);
        f.position(QStringLiteral("200209"), 1);
        f.positionEnd();
        f.click("Command1");
        // The target stops counting, which leaves the stop as 1 exit of 2, so the next click may
        // send a pair.
        Q_EMIT f.control.onOrderStatus(3030, QStringLiteral("Rejected"), 0, 1, 0);
        f.click("Command1");
        QCOMPARE(pairsSent(f), 2);
        // The new pair and the stop still working: 3 of 2.
        f.click("Command1");
        QCOMPARE(pairsSent(f), 2);
        QVERIFY(f.text1().endsWith(QStringLiteral("already covered by 3 exit orders (a target "
                                                  "and a stop per contract): NO exit orders were "
                                                  "sent.")));
    }

    // After a reconnection the new snapshot is the whole picture: a position
    // that went flat while the link was away is gone.
    void aReconnectionReplacesThePicture() {
        Fixture f(ordinaryDay(), kPositions);
        typeEntries(f);
        f.positionEnd();
        f.position(QStringLiteral("200209"), 1); // opened elsewhere, then the link drops
        // The id starts a new picture. No position is reported before the next end, so the long
        // seen earlier must not survive.
        Q_EMIT f.control.onNextValidId(3030);    // back: flat while away
        f.positionEnd();
        f.click("Command1");
        QCOMPARE(pairsSent(f), 0);
        // The sentence is that of an empty account, not of positions still awaited, so the second
        // end was taken as completing the new snapshot.
        QCOMPARE(f.text1(), QStringLiteral("The account holds no long ES 200209 position: NO exit "
                                           "orders were sent."));
    }

    // Positions change what a click does, never what Text1 shows.
    void positionEventsWriteNothing() {
        Fixture f(ordinaryDay(), kPositions);
        // Taken before any report, so a change of even one character in Text1 fails the
        // comparison.
        const QString shown = f.text1();
        f.position(QStringLiteral("200209"), 1, 2);
        f.positionEnd();
        f.position(QStringLiteral("200209"), 0);
        QCOMPARE(f.text1(), shown);
    }

    // Without the feature Pomeral asks for nothing and checks nothing.
    void withoutTheFeatureTwoClicksSendTwoPairs() {
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        // With the feature this report would mean a covered position, 2 exits for 1 contract; here
        // it must not hold back either click.
        f.position(QStringLiteral("200209"), 1, 2);
        f.positionEnd();
        f.click("Command1");
        f.click("Command1");
        QCOMPARE(f.control.callsNamed(QStringLiteral("reqPositions")).size(), 0);
        QCOMPARE(pairsSent(f), 2);
        QCOMPARE(ordersSubmitted(f), 4);
        // Four orders on a line each make three line breaks.
        QCOMPARE(f.text1().count(QLatin1Char('\n')), 3);
    }
};

REGISTER_TEST(PomeralPositionsTest)
#include "tst_pomeral_positions.moc"
