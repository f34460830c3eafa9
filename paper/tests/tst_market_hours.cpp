/*
 * Tests the holiday list and the opening hours of paper::MarketHours. The list is compared with
 * one worked out here from calendar rules. The hours are driven by a table of security type,
 * moment and expected refusal text; ct() turns each moment from Chicago wall-clock time into the
 * epoch milliseconds that MarketHours takes. Smaller tests cover the next opening, a holiday list
 * handed to the constructor and the parsing of schedule names. Each test builds its own
 * MarketHours, so what they share is the kChicago zone, which has to be valid before any of them
 * runs.
 */
#include "paper/market/market_hours.h"

#include <QTest>
#include <map>

#include "testsupport/test_registry.h"

using paper::exchangeHolidays;
using paper::Holiday;
using paper::MarketHours;

namespace {

const QTimeZone kChicago(MarketHours::kTimeZone);

// A moment given in exchange time ("2026-12-25 10:00").
qint64 ct(const char* when) {
    // The text carries no zone, so fromString() reads it as the machine's local time; just its
    // date and time fields are used further.
    const QDateTime parsed =
        QDateTime::fromString(QLatin1String(when), QStringLiteral("yyyy-MM-dd HH:mm"));
    // Reading the fields again on a Chicago clock picks the offset of that date: 10:00 is 16:00
    // UTC in December but 15:00 UTC in July.
    return QDateTime(parsed.date(), parsed.time(), kChicago).toMSecsSinceEpoch();
}

// Easter Sunday (the Gregorian computus), so Good Friday is checked against
// the rule rather than against a second copy of the list.
QDate easter(int year) {
    // a is the year's place in the 19-year lunar cycle; b and c split the year into century and
    // remainder. For 2026: a = 12, b = 20, c = 26, d = 5, e = 0.
    const int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
    // h is the number of days from 21 March to the paschal full moon. For 2026: f = 1, g = 6, h =
    // 252 % 30 = 12, so 2 April.
    const int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
    // l carries the date on to the Sunday after that full moon. For 2026: i = 6, k = 2, l = 30 % 7
    // = 2.
    const int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
    // m takes a week off in the few years that would otherwise fall too late; for 2026 it is 188 /
    // 451 = 0.
    const int m = (a + 11 * h + 22 * l) / 451;
    // The quotient is the month and the remainder plus one the day. For 2026: 12 + 2 + 114 = 128,
    // 128 / 31 = 4 and 128 % 31 + 1 = 5, which is 5 April.
    return QDate(year, (h + l - 7 * m + 114) / 31, (h + l - 7 * m + 114) % 31 + 1);
}

// A fixed-date holiday as the exchange observes it: Saturday's the Friday
// before, Sunday's the Monday after.
QDate observed(QDate day) {
    // 4 July 2026 is a Saturday, so it is observed on Friday 3 July.
    if (day.dayOfWeek() == Qt::Saturday)
        return day.addDays(-1);
    // 4 July 2027 is a Sunday, so it is observed on Monday 5 July.
    if (day.dayOfWeek() == Qt::Sunday)
        return day.addDays(1);
    return day;
}

QDate fourthThursdayOfNovember(int year) {
    QDate day(year, 11, 1);
    // Stops at the first Thursday, at most six steps on; three weeks later is the fourth. In 2026
    // that is 5 November, giving 26 November.
    while (day.dayOfWeek() != Qt::Thursday)
        day = day.addDays(1);
    return day.addDays(21);
}

} // namespace

// When the market trades under --hours futures, and what an order is told
// while it does not; the clock is always handed in.
class MarketHoursTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot first and skips the others if it fails, so a machine without the zone
    // reports one clear reason instead of a table of wrong times.
    void initTestCase() { QVERIFY2(kChicago.isValid(), "the test needs the tz database"); }

    void theHolidayListFollowsTheExchangesRules() {
        std::map<QDate, QString> expected;
        // The listed holidays must match these four years exactly, so a list that is extended past
        // 2029 fails here until this bound moves with it.
        for (int year = 2026; year <= 2029; ++year) {
            // New Year's Day on a Saturday would fall in the year before:
            // the year's last trading day stays open instead.
            if (QDate(year, 1, 1).dayOfWeek() != Qt::Saturday)
                expected[observed(QDate(year, 1, 1))] = QStringLiteral("New Year's Day");
            expected[easter(year).addDays(-2)] = QStringLiteral("Good Friday");
            expected[observed(QDate(year, 7, 4))] = QStringLiteral("Independence Day");
            expected[fourthThursdayOfNovember(year)] = QStringLiteral("Thanksgiving Day");
            expected[observed(QDate(year, 12, 25))] = QStringLiteral("Christmas Day");
        }
        std::map<QDate, QString> listed;
        for (const Holiday& holiday : exchangeHolidays()) {
            QVERIFY2(holiday.date.isValid(), qPrintable(holiday.name));
            // Qt numbers Monday 1 to Sunday 7, so this admits weekdays. An invalid date has day 0
            // and would pass, which is why validity is checked first.
            QVERIFY2(holiday.date.dayOfWeek() <= Qt::Friday,
                     qPrintable(holiday.date.toString(Qt::ISODate)));
            // emplace() reports false for a date already present; a plain assignment would
            // overwrite it and hide the duplicate.
            QVERIFY2(listed.emplace(holiday.date, holiday.name).second,
                     qPrintable(holiday.date.toString(Qt::ISODate)));
        }
        // Comparing whole maps catches a holiday left out, one too many and one under the wrong
        // name alike.
        QCOMPARE(listed, expected);
    }

    void whetherTheMarketIsOpen_data() {
        QTest::addColumn<QString>("secType");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("reason"); // "" while open

        const QString fut = QStringLiteral("FUT");
        const QString stk = QStringLiteral("STK");
        // 2026-03-02 is a Monday; 2026-03-08 the start of daylight saving time.
        QTest::newRow("Saturday") << fut << ct("2026-03-07 12:00")
                                  << "the market is closed (the weekend): it opens Sunday "
                                     "2026-03-08 17:00 CT";
        QTest::newRow("Sunday before the open")
            << fut << ct("2026-03-01 16:59")
            << "the market is closed (the weekend): it opens Sunday 2026-03-01 17:00 CT";
        QTest::newRow("Sunday at the open") << fut << ct("2026-03-01 17:00") << "";
        QTest::newRow("Monday morning") << fut << ct("2026-03-02 09:00") << "";
        QTest::newRow("a minute before the halt") << fut << ct("2026-03-02 15:59") << "";
        // Together with the row above, this fixes the edge: 15:59 still trades and 16:00 does not.
        QTest::newRow("the daily halt")
            << fut << ct("2026-03-02 16:00")
            << "the market is closed (the daily halt, 16:00 to 17:00 CT): it opens Monday "
               "2026-03-02 17:00 CT";
        QTest::newRow("after the halt") << fut << ct("2026-03-02 17:00") << "";
        QTest::newRow("Thursday night") << fut << ct("2026-03-05 23:30") << "";
        // The hour of the daily halt on a Friday is already the weekend, so the reason and the
        // opening both skip to Sunday.
        QTest::newRow("Friday at the close")
            << fut << ct("2026-03-06 16:00")
            << "the market is closed (the weekend): it opens Sunday 2026-03-08 17:00 CT";
        QTest::newRow("Christmas Day on a Friday")
            << fut << ct("2026-12-25 10:00")
            << "the market is closed (Christmas Day): it opens Sunday 2026-12-27 17:00 CT";
        // A futures trading day starts at 17:00 the evening before, so 18:00 on the 24th is
        // refused with the holiday of the 25th, while 15:00 that day, in the next row, still
        // trades.
        QTest::newRow("Christmas Eve's evening is Christmas's trading day")
            << fut << ct("2026-12-24 18:00")
            << "the market is closed (Christmas Day): it opens Sunday 2026-12-27 17:00 CT";
        QTest::newRow("Christmas Eve before the halt") << fut << ct("2026-12-24 15:00") << "";
        QTest::newRow("Good Friday")
            << fut << ct("2026-04-03 08:00")
            << "the market is closed (Good Friday): it opens Sunday 2026-04-05 17:00 CT";
        // 17:00 on Thanksgiving starts Friday's trading day, so the market reopens the same
        // evening. Christmas 2026 falls on a Friday and has to wait for Sunday.
        QTest::newRow("Thanksgiving reopens that evening")
            << fut << ct("2026-11-26 12:00")
            << "the market is closed (Thanksgiving Day): it opens Thursday 2026-11-26 17:00 CT";
        // Both the holiday and the daily halt cover 16:30; the holiday is the reason given.
        QTest::newRow("the evening of a holiday, before its halt ends")
            << fut << ct("2026-11-26 16:30")
            << "the market is closed (Thanksgiving Day): it opens Thursday 2026-11-26 17:00 CT";
        // Sunday 18:00 would normally trade, but it belongs to Monday 5 July, the day the holiday
        // is observed.
        QTest::newRow("Independence Day observed on a Monday")
            << fut << ct("2027-07-04 18:00")
            << "the market is closed (Independence Day): it opens Monday 2027-07-05 17:00 CT";
        QTest::newRow("New Year's Day 2028 on a Saturday closes nothing more")
            << fut << ct("2027-12-31 10:00") << "";
        // 16:30 in July is 21:30 UTC. Counted with the winter offset it would be 15:30, and the
        // market would wrongly be open.
        QTest::newRow("summer time is counted in Chicago") << fut << ct("2026-07-14 16:30")
                                                           << "the market is closed (the daily "
                                                              "halt, 16:00 to 17:00 CT): it opens "
                                                              "Tuesday 2026-07-14 17:00 CT";

        QTest::newRow("stocks at the open") << stk << ct("2026-03-02 08:30") << "";
        QTest::newRow("stocks before the open")
            << stk << ct("2026-03-02 08:29")
            << "the stock market is closed (outside its hours, 08:30 to 15:00 CT): it opens "
               "Monday 2026-03-02 08:30 CT";
        // Friday's close is told as outside the hours rather than as the weekend, yet the opening
        // it names is already Monday's.
        QTest::newRow("stocks at the close")
            << stk << ct("2026-03-06 15:00")
            << "the stock market is closed (outside its hours, 08:30 to 15:00 CT): it opens "
               "Monday 2026-03-09 08:30 CT";
        QTest::newRow("stocks on Sunday evening, when futures trade")
            << stk << ct("2026-03-01 18:00")
            << "the stock market is closed (the weekend): it opens Monday 2026-03-02 08:30 CT";
        // Stocks have no evening session, so they wait for Friday morning where futures reopen on
        // Thursday at 17:00.
        QTest::newRow("stocks on a holiday")
            << stk << ct("2026-11-26 10:00")
            << "the stock market is closed (Thanksgiving Day): it opens Friday 2026-11-27 08:30 CT";
    }

    void whetherTheMarketIsOpen() {
        QFETCH(QString, secType);
        QFETCH(qint64, at);
        QFETCH(QString, reason);
        const MarketHours hours(MarketHours::Schedule::Futures);
        QVERIFY(hours.isValid());
        QCOMPARE(hours.closedReason(secType, at), reason);
        // isOpen() and closedReason() must agree: an empty reason means open.
        QCOMPARE(hours.isOpen(secType, at), reason.isEmpty());
        // Whatever the schedule says, "always" trades.
        QCOMPARE(MarketHours().closedReason(secType, at), QString());
    }

    void theNextOpenIsWhenTheMarketFirstTrades() {
        const MarketHours hours(MarketHours::Schedule::Futures);
        const auto opens = hours.nextOpen(QStringLiteral("FUT"), ct("2026-12-25 10:00"));
        QVERIFY(opens.has_value());
        QCOMPARE(opens->toMSecsSinceEpoch(), ct("2026-12-27 17:00"));
        QVERIFY(hours.isOpen(QStringLiteral("FUT"), opens->toMSecsSinceEpoch()));
        // One millisecond earlier is still closed, so the moment found is the very first one that
        // trades, not just some moment that does.
        QVERIFY(!hours.isOpen(QStringLiteral("FUT"), opens->toMSecsSinceEpoch() - 1));
        // Open now: now.
        const qint64 monday = ct("2026-03-02 09:00");
        QCOMPARE(hours.nextOpen(QStringLiteral("FUT"), monday)->toMSecsSinceEpoch(), monday);
    }

    void aListOfItsOwnIsTakenUp() {
        const MarketHours hours(MarketHours::Schedule::Futures,
                                {Holiday{QDate(2026, 3, 4), QStringLiteral("a test's day off")}});
        QCOMPARE(hours.holidayOn(QDate(2026, 3, 4)), QStringLiteral("a test's day off"));
        // A list handed in replaces the built-in one rather than adding to it, so Christmas is an
        // ordinary day here.
        QCOMPARE(hours.holidayOn(QDate(2026, 12, 25)), QString());
        QCOMPARE(hours.closedReason(QStringLiteral("FUT"), ct("2026-03-04 09:00")),
                 QStringLiteral("the market is closed (a test's day off): it opens Wednesday "
                                "2026-03-04 17:00 CT"));
    }

    void scheduleNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("schedule"); // -1: refused
        QTest::newRow("always") << "always" << int(MarketHours::Schedule::Always);
        QTest::newRow("futures") << "futures" << int(MarketHours::Schedule::Futures);
        // Names are matched with their case, so a capital letter is refused.
        QTest::newRow("capitals") << "Futures" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("stocks") << "stocks" << -1;
    }

    void scheduleNames() {
        QFETCH(QString, name);
        QFETCH(int, schedule);
        const auto parsed = MarketHours::parse(name);
        // A name that does not parse becomes -1, the table's mark for refused, so one comparison
        // serves both outcomes.
        QCOMPARE(parsed ? int(*parsed) : -1, schedule);
        if (parsed)
            QCOMPARE(MarketHours::nameOf(*parsed), name);
    }
};

// The .moc include that follows is needed because a Q_OBJECT class is defined in this .cpp;
// without it the class's meta-object would be undefined at link time.
REGISTER_TEST(MarketHoursTest)
#include "tst_market_hours.moc"
