// Quotes from a counterparty that serves them: the snapshot's and the
// update's repeating groups read entry by entry (Debian ships no data
// dictionary to read them by), and a refused request said.

#include "scripted_peer.h"
#include "test_venue.h"
#include "testsupport/test_registry.h"

#include <QTemporaryDir>
#include <QTest>

using namespace fixvenue;
using namespace fixvenue::testing;

// Starts a venue on a scripted counterparty and compares the lines that the venue's events leave
// behind. Each test has its own peer and venue, waits for the session to come up, asks for quotes
// on one contract and waits for the answer. The up line has to be awaited first, because a venue
// that is down refuses the request.
class VenueQuotes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void snapshotThenUpdatesEntryByEntry() {
        // Locals are destroyed in reverse order, so the venue goes before its peer and before the
        // folder it was started on.
        QTemporaryDir folder;
        ScriptedPeer peer;
        TestVenue venue;
        QVERIFY(venue
                    .start(folder.path(), peer.port(), QStringLiteral("CLIENT1"),
                           QStringLiteral("SCRIPTED"))
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(venue.has(QStringLiteral("up SCRIPTED")), 10000);
        QVERIFY(venue.venue.requestQuotes(Contract{"ESM6", "FUT", "202606", "CME", ""}).ok());
        // Five lines are the up line and four quote entries; mid(1) below drops the first, and
        // comparing whole lists pins the order too.
        QTRY_COMPARE_WITH_TIMEOUT(venue.lines.size(), 5, 10000);
        QCOMPARE(venue.lines.mid(1),
                 (QStringList{QStringLiteral("quote ESM6 bid 4999.75 12"),
                              QStringLiteral("quote ESM6 ask 5000.25 7"),
                              QStringLiteral("quote ESM6 last 5000 3"),
                              QStringLiteral("quote ESM6 bid 4999.75 0 removed")}));
    }

    void aRefusedRequestIsSaid() {
        QTemporaryDir folder;
        ScriptedPeer peer;
        TestVenue venue;
        QVERIFY(venue
                    .start(folder.path(), peer.port(), QStringLiteral("CLIENT1"),
                           QStringLiteral("SCRIPTED"))
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(venue.has(QStringLiteral("up SCRIPTED")), 10000);
        QVERIFY(venue.venue.requestQuotes(Contract{"NONE", "STK", "", "SMART", "USD"}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(venue.has(QStringLiteral("noQuotes NONE no such symbol")), 10000);
    }
};

REGISTER_TEST(VenueQuotes)
#include "tst_venue_quotes.moc"
