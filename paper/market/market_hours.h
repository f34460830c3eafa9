#pragma once

// When the paper market trades, in exchange time (America/Chicago, "CT").
//
// Always (the default): every instrument trades at every hour, so a run on
// a Saturday trades as on a Tuesday.
//
// Futures: the futures week. A trading day D (Monday to Friday, not an
// exchange holiday) runs from 17:00 on the day before to 16:00 on D, so the
// week opens Sunday 17:00, halts daily 16:00 to 17:00, and closes Friday
// 16:00. A holiday closes its whole trading day: Christmas on a Friday
// closes from Thursday 16:00 to Sunday 17:00. Stocks, with the same
// schedule chosen, trade 08:30 to 15:00 on the same trading days: the
// exchange's regular session, without the early and late sessions.
//
// The holidays are the exchange's full-day closures (New Year's Day, Good
// Friday, Independence Day, Thanksgiving, Christmas), on their observed
// dates; the list is data, in market_holidays.cpp. Past its last year the
// weekly schedule alone applies.
//
// No clock in here: every question takes the time it is about, in ms since
// 1970-01-01 UTC.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <vector>

namespace paper {

struct Holiday {
    QDate date;   // the observed date: a weekday
    QString name; // "Christmas Day"
};

// The exchange's full-day closures, in date order (market_holidays.cpp).
const std::vector<Holiday>& exchangeHolidays();

class MarketHours {
public:
    enum class Schedule { Always, Futures };

    // The time zone every hour here is counted in.
    static inline const QByteArray kTimeZone = QByteArrayLiteral("America/Chicago");

    // Always open.
    MarketHours() = default;
    explicit MarketHours(Schedule schedule, std::vector<Holiday> holidays = exchangeHolidays());

    // "always" or "futures"; nothing for anything else.
    static std::optional<Schedule> parse(const QString& name);
    static QString nameOf(Schedule schedule);

    Schedule schedule() const { return m_schedule; }
    // False when the schedule needs the exchange's time zone and this
    // system has none by that name (no time zone data installed).
    bool isValid() const;

    // Empty while the market of secType ("FUT", else stocks) is open at
    // atMs; else why it is closed and when it opens, as an order refused
    // then is told: "the market is closed (Christmas Day): it opens Sunday
    // 2026-12-27 17:00 CT".
    QString closedReason(const QString& secType, qint64 atMs) const;
    bool isOpen(const QString& secType, qint64 atMs) const {
        return closedReason(secType, atMs).isEmpty();
    }
    // The next time at or after atMs that the market of secType is open, in
    // exchange time; nothing with no session in the coming weeks.
    std::optional<QDateTime> nextOpen(const QString& secType, qint64 atMs) const;

    // The session of trading day `day`, in exchange time; nothing on a
    // weekend or a holiday.
    struct Session {
        QDateTime open;
        QDateTime close;
    };
    std::optional<Session> sessionOf(const QString& secType, QDate day) const;
    // The holiday on `day`, or "".
    QString holidayOn(QDate day) const;

    // One line for the blotter: what the market's hours are.
    QString describe() const;

private:
    bool futures(const QString& secType) const;
    QDateTime local(QDate day, int hour, int minute) const;

    Schedule m_schedule = Schedule::Always;
    std::vector<Holiday> m_holidays;
    QTimeZone m_zone;
};

} // namespace paper
