/*
 * Checks the contract calendar against fixed dates, with a lambda as its clock and a recording
 * object in place of a window's notice. The main table runs each date through a fresh calendar and
 * compares month, quarter, roll date, days left and notices. Further tests cover the roll date
 * rule alone, the number of clock readings per call, and what is shown before and between calls of
 * currentContractMonth().
 */
#include "calendar/contract_calendar.h"

#include "toolkit/testing/recording_prompts.h"

#include <QDate>
#include <QLocale>
#include <QTest>

#include "testsupport/test_registry.h"

using calendar::ContractCalendar;

// The roll-day notice, recorded as a window would show it.
static ContractCalendar::Notice noticeTo(toolkit::RecordingPrompts& prompts) {
    // The sink keeps a reference, so the prompts must outlive the calendar; each test declares
    // them first.
    return [&prompts](const QString& text) { prompts.notice(text); };
}

class ContractCalendarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void contractInForce_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("month");
        // The date expected on show, which differs from the stored roll date once that day has
        // passed.
        QTest::addColumn<QDate>("rollShown");
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<bool>("notice");

        // 16 days left in July, 31 in August and 12 in September make 59.
        QTest::newRow("ordinary summer day")
            << QDate(2002, 7, 15) << "200209" << QDate(2002, 9, 12) << 59 << false;
        QTest::newRow("day before the roll")
            << QDate(2002, 9, 11) << "200209" << QDate(2002, 9, 12) << 1 << false;
        // On the day itself the month is already the next one, while the date shown is still
        // today's.
        QTest::newRow("roll day") << QDate(2002, 9, 12) << "200212" << QDate(2002, 9, 12) << 0
                                  << true;
        // The shown date has moved on to December's second Thursday: 10 + 31 + 30 + 12 = 83 days.
        QTest::newRow("after the roll")
            << QDate(2002, 9, 20) << "200212" << QDate(2002, 12, 12) << 83 << false;
        QTest::newRow("December roll day")
            << QDate(2002, 12, 12) << "200303" << QDate(2002, 12, 12) << 0 << true;
        // The stored quarter is still the fourth, so both the month and the shown date must cross
        // into the next year.
        QTest::newRow("December to March")
            << QDate(2002, 12, 20) << "200303" << QDate(2003, 3, 13) << 83 << false;
        QTest::newRow("New Year's Eve")
            << QDate(2002, 12, 31) << "200303" << QDate(2003, 3, 13) << 72 << false;
        // Same contract and roll date as the day before, but now reached from quarter 1 without
        // the step into a following year.
        QTest::newRow("New Year's Day")
            << QDate(2003, 1, 1) << "200303" << QDate(2003, 3, 13) << 71 << false;
        // March 1 2002 is a Friday: the second Thursday is the 14th.
        QTest::newRow("1st a Friday, day before")
            << QDate(2002, 3, 13) << "200203" << QDate(2002, 3, 14) << 1 << false;
        QTest::newRow("1st a Friday, roll day")
            << QDate(2002, 3, 14) << "200206" << QDate(2002, 3, 14) << 0 << true;
        // March 1 2001 is a Thursday: the second Thursday is the 8th.
        QTest::newRow("1st a Thursday")
            << QDate(2001, 3, 1) << "200103" << QDate(2001, 3, 8) << 7 << false;
        // The 8th is the earliest day a second Thursday can fall on, the 14th the latest.
        QTest::newRow("1st a Thursday, roll day")
            << QDate(2001, 3, 8) << "200106" << QDate(2001, 3, 8) << 0 << true;
        QTest::newRow("first day of a quarter")
            << QDate(2002, 4, 1) << "200206" << QDate(2002, 6, 13) << 73 << false;
    }

    void contractInForce() {
        QFETCH(QDate, today);
        QFETCH(QString, month);
        QFETCH(QDate, rollShown);
        QFETCH(int, daysLeft);
        QFETCH(bool, notice);

        toolkit::RecordingPrompts prompts;
        ContractCalendar calendar([today] { return today; }, noticeTo(prompts));
        // Must come before the checks below, which read the quarter and roll date this call
        // stores.
        QCOMPARE(calendar.currentContractMonth(), month);
        QCOMPARE(calendar.currentQuarter(), qint16((today.month() - 1) / 3 + 1));
        QCOMPARE(calendar.rollDateText(), QLocale().toString(rollShown, QLocale::ShortFormat));
        QCOMPARE(calendar.daysToRoll(), daysLeft);
        // Compared after the roll date and day count were read, so it also shows that those two
        // send no notice of their own.
        QCOMPARE(prompts.notices,
                 notice ? QStringList{ContractCalendar::rollNoticeText()} : QStringList{});
        QCOMPARE(prompts.okBoxes, QStringList{});
    }

    void noticeTextToTheCharacter() {
        QCOMPARE(ContractCalendar::rollNoticeText(),
                 QStringLiteral(
                     "Contract Rolls Today!\r\n   Liquidity At Issue\r\nNext Contract Selected"));
    }

    void shortDateFormatOfTheSystem() {
        toolkit::RecordingPrompts prompts;
        ContractCalendar calendar([] { return QDate(2002, 7, 15); }, noticeTo(prompts));
        calendar.currentContractMonth();
        // The expected text has the month first and a two-digit year, so the test relies on a
        // default locale that writes short dates this way.
        QCOMPARE(calendar.rollDateText(), QStringLiteral("9/12/02"));
    }

    void rollDateFromFirstOfMonth_data() {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("roll");
        QTest::newRow("Thursday") << QDate(2001, 3, 1) << QDate(2001, 3, 8);
        QTest::newRow("Friday") << QDate(2002, 3, 1) << QDate(2002, 3, 14);
        QTest::newRow("Saturday") << QDate(2002, 6, 1) << QDate(2002, 6, 13);
        QTest::newRow("Sunday") << QDate(2002, 9, 1) << QDate(2002, 9, 12);
        // The rule itself does not ask for a quarterly month: October 1 2003 moves to Thursday the
        // 2nd, then to the 9th.
        QTest::newRow("Wednesday") << QDate(2003, 10, 1) << QDate(2003, 10, 9);
    }

    void rollDateFromFirstOfMonth() {
        QFETCH(QDate, first);
        QFETCH(QDate, roll);
        QCOMPARE(ContractCalendar::rollDateFrom(first), roll);
    }

    // Every call asks again, so the notice is asked for on each call of the roll day.
    void noticeAskedForOnEveryCallOfTheRollDay() {
        toolkit::RecordingPrompts prompts;
        ContractCalendar calendar([] { return QDate(2002, 9, 12); }, noticeTo(prompts));
        calendar.currentContractMonth();
        calendar.currentContractMonth();
        // Two calls, two notices: the calendar keeps no record of having given one.
        QCOMPARE(prompts.notices.size(), 2);
    }

    // A call that straddles midnight on December 31 must not name a contract a
    // year out: the quarter and the comparison come from one reading of the clock.
    void oneReadingOfTheClockPerCall() {
        toolkit::RecordingPrompts prompts;
        // Were the quarter taken from the first date and the rest from the second, quarter 4 of
        // 2003 would result, and with it "200312" instead of "200303".
        QList<QDate> days{QDate(2002, 12, 31), QDate(2003, 1, 1)};
        int reads = 0;
        // The index stops at the last date, so an extra reading fails the count below rather than
        // running off the list.
        ContractCalendar calendar([&] { return days.at(qMin(reads++, days.size() - 1)); },
                                  noticeTo(prompts));
        QCOMPARE(calendar.currentContractMonth(), QStringLiteral("200303"));
        QCOMPARE(reads, 1);
    }

    // The roll date and days left come from the last contract-month call's
    // state; before any such call there is no roll date to show.
    void rollDateTextReadsTheLastState() {
        toolkit::RecordingPrompts prompts;
        QDate today(2002, 7, 15);
        // The clock captures the variable by reference, so assigning to it later moves the
        // calendar's today.
        ContractCalendar calendar([&today] { return today; }, noticeTo(prompts));
        QCOMPARE(calendar.rollDateText(), QString());
        QCOMPARE(calendar.daysToRoll(), 0);
        calendar.currentContractMonth();
        today = QDate(2002, 8, 15);
        QCOMPARE(calendar.rollDate(), QDate(2002, 9, 12));
        // Counted from the new today to the roll date stored in July: 16 days left in August and
        // 12 in September.
        QCOMPARE(calendar.daysToRoll(), 28);
        QCOMPARE(prompts.notices, QStringList{});
    }
};

REGISTER_TEST(ContractCalendarTest)
#include "tst_contract_calendar.moc"
