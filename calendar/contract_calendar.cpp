/*
 * Derives the quarterly contract month in force from an injected clock. currentContractMonth()
 * stores the quarter and that quarter's roll date, then picks the month from them; the roll date
 * text and the day count start from this stored state and compare it with a fresh reading of the
 * clock.
 */
#include "calendar/contract_calendar.h"

#include <QLocale>

namespace calendar {

namespace {

int quarterOf(QDate date) {
    return (date.month() - 1) / 3 + 1;
}

// The two-digit code of a quarter's contract month: "03", "06", "09", "12".
QString monthCode(int quarter) {
    // Quarter 3 gives 9, padded to "09".
    return QStringLiteral("%1").arg(quarter * 3, 2, 10, QLatin1Char('0'));
}

QString contractMonth(int year, int quarter) {
    return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0')) + monthCode(quarter);
}

} // namespace

ContractCalendar::ContractCalendar(Clock today, Notice notice)
    : m_today(std::move(today))
    , m_notice(std::move(notice)) {}

QString ContractCalendar::rollNoticeText() {
    return QStringLiteral(
        "Contract Rolls Today!\r\n   Liquidity At Issue\r\nNext Contract Selected");
}

QString ContractCalendar::currentContractMonth() {
    // Today is read once: a call that straddled midnight must not mix the
    // quarter of one day with the comparison of the next.
    const QDate today = m_today();
    m_currentQuarter = static_cast<qint16>(quarterOf(today));
    m_rollDate = rollDateFrom(QDate(today.year(), m_currentQuarter * 3, 1));
    return pickContractMonth(today);
}

QDate ContractCalendar::rollDateFrom(QDate firstOfMonth) {
    // An invalid date has no weekday and stays invalid when days are added, so the loop below
    // would never end.
    if (!firstOfMonth.isValid())
        return {};
    QDate day = firstOfMonth;
    while (day.dayOfWeek() != Qt::Thursday)
        day = day.addDays(1);
    // From Friday, March 1 2002 the loop stops at the 7th, and a week more gives the 14th.
    return day.addDays(7);
}

QString ContractCalendar::pickContractMonth(QDate today) {
    const int year = m_rollDate.year();
    if (today < m_rollDate)
        return contractMonth(year, m_currentQuarter);
    if (today == m_rollDate && m_notice)
        m_notice(rollNoticeText());
    if (m_currentQuarter < 4)
        return contractMonth(year, m_currentQuarter + 1);
    // From December's roll day on, the year moves too: December 12 2002 gives "200303".
    return contractMonth(year + 1, 1);
}

QDate ContractCalendar::rollDateInForce(QDate today) const {
    if (!m_rollDate.isValid())
        return {}; // no contract month asked for yet
    // The roll day itself still counts as this contract's date, with 0 days left, although
    // pickContractMonth() already names the next month.
    if (today <= m_rollDate)
        return m_rollDate;
    if (m_currentQuarter < 4)
        return rollDateFrom(QDate(m_rollDate.year(), (m_currentQuarter + 1) * 3, 1));
    return rollDateFrom(QDate(m_rollDate.year() + 1, 3, 1));
}

QString ContractCalendar::rollDateText() const {
    // Without a stored roll date the date is invalid and the text empty.
    return QLocale().toString(rollDateInForce(m_today()), QLocale::ShortFormat);
}

int ContractCalendar::daysToRoll() const {
    const QDate today = m_today();
    const QDate roll = rollDateInForce(today);
    return roll.isValid() ? static_cast<int>(today.daysTo(roll)) : 0;
}

} // namespace calendar
