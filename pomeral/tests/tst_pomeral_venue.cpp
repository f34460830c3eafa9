#include "pomeral_fixture.h"

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;

using namespace pomeral_testing;
using Venue = PlatformControl::Venue;

// Pomeral on the recording control: a venue change the control raises is
// said once in Text1 (as it is raised, once per change), an overfill of one
// of its exits plainly, and a click while the venue is down sends nothing.
class PomeralVenueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void venueChangeSaid_data() {
        QTest::addColumn<Venue>("previous");
        QTest::addColumn<Venue>("now");
        QTest::addColumn<QString>("said");
        QTest::newRow("live after paper")
            << Venue::Paper << Venue::Live
            << "The workstation now sends orders LIVE, to Northgate Clearing; before, they went "
               "to paper. Orders from this window are REAL orders now.";
        QTest::newRow("paper after live")
            << Venue::Live << Venue::Paper
            << "The workstation now sends orders to paper; before, they went LIVE. Orders from "
               "this window are paper orders now.";
    }

    void venueChangeSaid() {
        QFETCH(Venue, previous);
        QFETCH(Venue, now);
        QFETCH(QString, said);
        Fixture f;
        f.control.currentVenue = previous;
        f.control.changeVenue(now, now == Venue::Live ? QStringLiteral("Northgate Clearing")
                                                      : QString());
        QVERIFY2(f.text1().contains(said), qPrintable(f.text1()));
        QCOMPARE(f.text1().count(said), 1);
        QVERIFY(f.ordersSent().isEmpty());
    }

    void overfillOfAnExitSaid() {
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        Q_EMIT f.control.orderWarning(3040, 207, QStringLiteral("filled 2 against 1"));
        QVERIFY2(f.text1().contains(u"OVERFILL: the venue filled order 3040 (SELL STP at 98.00) "
                                    u"beyond the position it was to close: filled 2 against 1."),
                 qPrintable(f.text1()));
        // An order that is not this window's is not its to explain.
        const QString before = f.text1();
        Q_EMIT f.control.orderWarning(9999, 207, QStringLiteral("filled 2 against 1"));
        QCOMPARE(f.text1(), before);
    }

    void venueDownSendsNothing() {
        Fixture f;
        f.control.setVenueUp(false);
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        QVERIFY(f.ordersSent().isEmpty());
        QVERIFY2(f.text1().contains(u"The workstation's venue is down: it refuses orders until "
                                    u"the venue is back: NO exit orders were sent."),
                 qPrintable(f.text1()));
        f.control.setVenueUp(true);
        f.click("Command1");
        QCOMPARE(f.ordersSent().size(), 3); // the group, then the pair
    }
};

REGISTER_TEST(PomeralVenueTest)
#include "tst_pomeral_venue.moc"
