/*
 * Runs a ReplayPlayer against a clock the test moves by hand and checks which recorded quotes come
 * out, and when. The quotes are written as text and read through TickReplay, so the player gets
 * what a file would give it. A callback notes each played quote's offset from the first. Most
 * cases start the player, move the clock, call advance() and compare the offsets; the last one
 * gives no clock and lets the event loop do the work.
 */
#include "paper/market/replay_player.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include "testsupport/test_registry.h"

using paper::LoadedReplay;
using paper::RecordedQuote;
using paper::ReplayPlayer;
using paper::TickReplay;

namespace {

// Quotes of ES recorded at these ms after 14:30:00 UTC, the bid one tick
// up each time.
std::shared_ptr<const TickReplay> recordedAt(const std::vector<int>& offsets) {
    QByteArray text;
    const QDateTime start(QDate(2026, 3, 2), QTime(14, 30), QTimeZone::utc());
    // Counted in quarter points: 19960 / 4 is 4990.00, and the ask one tick up is 4990.25. The
    // reader refuses a bid that is not below the ask, or a price off the tick.
    qint64 bid = 19960;
    for (const int offset : offsets) {
        text += start.addMSecs(offset).toString(Qt::ISODateWithMs).toUtf8() + ",ES,202603," +
                QByteArray::number(double(bid) / 4, 'f', 2) + "," +
                QByteArray::number(double(bid + 1) / 4, 'f', 2) + "," +
                QByteArray::number(double(bid) / 4, 'f', 2) + ",10,10,1\n";
        ++bid;
    }
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    LoadedReplay loaded =
        TickReplay::read(buffer, QStringLiteral("test.csv"), [](const QString&, const QString&) {
            return paper::InstrumentTerms{QStringLiteral("ES"), QStringLiteral("FUT"),
                                          QStringLiteral("GLOBEX"), 4, 50};
        });
    // A text the reader refuses gives a null pointer, not an empty replay, so a test can check for
    // it.
    return loaded.replay ? std::make_shared<const TickReplay>(std::move(*loaded.replay)) : nullptr;
}

// A player on a clock the test moves, with the offsets of what it played.
struct Played {
    qint64 clock = 1000;
    std::vector<qint64> offsets;
    // Declared before the player because members are made in this order and the player is built
    // from it; the player also goes first at the end, while what its callbacks use still exists.
    std::shared_ptr<const TickReplay> replay;
    ReplayPlayer player;

    // Both callbacks hold this, so a Played must stay where it was made.
    Played(const std::vector<int>& recorded, double speed)
        : replay(recordedAt(recorded))
        , player(
              replay, speed, [this](const RecordedQuote& q) { offsets.push_back(offset(q)); },
              [this] { return clock; }) {}
    // In recorded time, not divided by the speed: at speed 10 the quote recorded at 100 ms is
    // played after 10 ms and still reads 100.
    qint64 offset(const RecordedQuote& quote) const {
        return quote.atMs - replay->quotes().front().atMs;
    }
};

} // namespace

// The replay's pace: each quote at its recorded time, divided by the speed,
// paused time not counted; every quote played once, in order.
class ReplayPlayerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quotesArePlayedAsTheyFallDue_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("played"); // after that wait, the first included
        // Recorded at 0, 100, 100, 1000 and 5000 ms.
        QTest::newRow("at its own pace, at once") << 1.0 << 0 << 1;
        QTest::newRow("at its own pace, 99 ms") << 1.0 << 99 << 1;
        QTest::newRow("at its own pace, 100 ms: both at 100") << 1.0 << 100 << 3;
        QTest::newRow("at its own pace, 4999 ms") << 1.0 << 4999 << 4;
        QTest::newRow("at its own pace, 5000 ms") << 1.0 << 5000 << 5;
        // The two quotes at 100 are due after 100 / 10 = 10 ms. At half speed they are due after
        // 100 / 0.5 = 200 ms, so 199 still gives one.
        QTest::newRow("ten times faster, 10 ms") << 10.0 << 10 << 3;
        QTest::newRow("ten times faster, 500 ms") << 10.0 << 500 << 5;
        QTest::newRow("half as fast, 199 ms") << 0.5 << 199 << 1;
        QTest::newRow("half as fast, 200 ms") << 0.5 << 200 << 3;
    }

    void quotesArePlayedAsTheyFallDue() {
        QFETCH(double, speed);
        QFETCH(int, waitMs);
        QFETCH(int, played);
        Played p({0, 100, 100, 1000, 5000}, speed);
        QVERIFY(p.replay);
        p.player.start();
        // start() plays the quote due at 0 itself, before the clock has moved or advance() has
        // run.
        QCOMPARE(p.offsets, std::vector<qint64>{0});
        p.clock += waitMs;
        p.player.advance();
        QCOMPARE(int(p.offsets.size()), played);
        QCOMPARE(p.player.played(), qsizetype(played));
        for (size_t i = 1; i < p.offsets.size(); ++i)
            QVERIFY(p.offsets[i - 1] <= p.offsets[i]);
    }

    void pausedTimeDoesNotCount() {
        Played p({0, 1000, 2000}, 1.0);
        p.player.start();
        p.clock += 600;
        p.player.setPaused(true);
        p.clock += 10000; // paused: nothing falls due
        QCOMPARE(p.player.advance(), 0);
        QCOMPARE(p.player.position(), qint64(600));
        p.player.setPaused(false);
        // Going on again plays nothing here: the position is still 600, and the next quote is due
        // at 1000.
        QCOMPARE(p.offsets.size(), size_t(1));
        // 600 before the pause and 399 after it make 999, one short of the quote at 1000; the next
        // millisecond brings it.
        p.clock += 399;
        p.player.advance();
        QCOMPARE(p.offsets.size(), size_t(1));
        p.clock += 1;
        p.player.advance();
        QCOMPARE(p.offsets, (std::vector<qint64>{0, 1000}));
    }

    void pausedBeforeItStartsItWaits() {
        Played p({0, 10}, 1.0);
        p.player.setPaused(true);
        p.player.start();
        QVERIFY(p.offsets.empty());
        // Ending the pause plays the first quote without a call to advance(), just as start() does
        // on a player that is not paused.
        p.player.setPaused(false);
        QCOMPARE(p.offsets, std::vector<qint64>{0});
    }

    void theEndIsToldOnce() {
        Played p({0, 50}, 1.0);
        QSignalSpy finished(&p.player, &ReplayPlayer::finishedPlaying);
        p.player.start();
        QCOMPARE(finished.count(), 0);
        p.clock += 1000;
        p.player.advance();
        // A call after the end must neither play a quote again nor send the signal a second time.
        p.player.advance();
        QVERIFY(p.player.finished());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(p.offsets, (std::vector<qint64>{0, 50}));
    }

    // Its own timer plays the rest, without the test moving anything.
    void itsTimerPlaysTheFileThrough() {
        const auto replay = recordedAt({0, 3000, 6000, 9000});
        std::vector<qint64> played;
        ReplayPlayer player(replay, 1000.0, [&](const RecordedQuote& q) {
            played.push_back(q.atMs - replay->quotes().front().atMs);
        });
        QSignalSpy finished(&player, &ReplayPlayer::finishedPlaying);
        player.start();
        // wait() runs the event loop the timer needs, and it counts a signal sent from here on,
        // not one sent inside start(). At speed 1000 the 9000 ms of quotes take about 9 ms, far
        // within the limit.
        QVERIFY(finished.wait(5000));
        QCOMPARE(played, (std::vector<qint64>{0, 3000, 6000, 9000}));
    }
};

REGISTER_TEST(ReplayPlayerTest)
#include "tst_replay_player.moc"
