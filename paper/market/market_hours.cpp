/*
 * Decides whether the market of a security type is open at a given moment, and puts the reason
 * into words when it is not. The questions rest on sessionOf, which turns one trading day into an
 * opening and a closing time in the exchange's zone, or into nothing on a weekend or holiday.
 * nextOpen walks forward over those sessions, and closedReason tests the one the moment falls in,
 * then asks nextOpen for the reopening. The Always schedule answers before any of this. The
 * holiday list must stay sorted by date, which the constructor sees to.
 */
#include "paper/market/market_hours.h"

#include "terms/wire.h"

#include <QLocale>
#include <QTime>
#include <algorithm>
#include <utility>

namespace paper {

namespace {

const QString kFutures = terms::kFuture;
// A closure is at most a weekend and a holiday or two long: three weeks
// ahead is plenty to find the next session.
constexpr int kDaysAhead = 21;

bool weekend(QDate day) {
    return day.dayOfWeek() == Qt::Saturday || day.dayOfWeek() == Qt::Sunday;
}

// "Sunday 2026-12-27 17:00": the C locale's names, whatever the user's.
QString openText(const QDateTime& when) {
    return QStringLiteral("%1 %2 %3")
        .arg(QLocale::c().dayName(when.date().dayOfWeek()), when.date().toString(Qt::ISODate),
             when.time().toString(QStringLiteral("HH:mm")));
}

} // namespace

// holidayOn searches the list by halves and describe reads its last entry as the latest year, so a
// caller's list is sorted here whatever order it came in.
MarketHours::MarketHours(Schedule schedule, std::vector<Holiday> holidays)
    : m_schedule(schedule)
    , m_holidays(std::move(holidays))
    , m_zone(kTimeZone) {
    std::sort(m_holidays.begin(), m_holidays.end(),
              [](const Holiday& a, const Holiday& b) { return a.date < b.date; });
}

// The match is exact and case-sensitive: "Futures" gives nothing.
std::optional<MarketHours::Schedule> MarketHours::parse(const QString& name) {
    if (name == QLatin1String("always"))
        return Schedule::Always;
    if (name == QLatin1String("futures"))
        return Schedule::Futures;
    return std::nullopt;
}

QString MarketHours::nameOf(Schedule schedule) {
    return schedule == Schedule::Always ? QStringLiteral("always") : QStringLiteral("futures");
}

// Always needs no zone, so it is valid even on a system without time zone data.
bool MarketHours::isValid() const {
    return m_schedule == Schedule::Always || m_zone.isValid();
}

bool MarketHours::futures(const QString& secType) const {
    return secType == kFutures;
}

// The zone works out the offset for that date, so 17:00 stays 17:00 on the exchange's wall clock
// in summer and winter alike.
QDateTime MarketHours::local(QDate day, int hour, int minute) const {
    return QDateTime(day, QTime(hour, minute), m_zone);
}

QString MarketHours::holidayOn(QDate day) const {
    const auto found =
        std::lower_bound(m_holidays.begin(), m_holidays.end(), day,
                         [](const Holiday& holiday, QDate date) { return holiday.date < date; });
    // lower_bound gives the first holiday on or after the day, which may be a later one, hence the
    // date check. A holiday listed with an empty name would count as none, since callers test the
    // name.
    return found != m_holidays.end() && found->date == day ? found->name : QString();
}

std::optional<MarketHours::Session> MarketHours::sessionOf(const QString& secType,
                                                           QDate day) const {
    if (weekend(day) || !holidayOn(day).isEmpty())
        return std::nullopt;
    // Monday's futures session opens on Sunday at 17:00, though Sunday itself has no session.
    if (futures(secType))
        return Session{local(day.addDays(-1), 17, 0), local(day, 16, 0)};
    return Session{local(day, 8, 30), local(day, 15, 0)};
}

std::optional<QDateTime> MarketHours::nextOpen(const QString& secType, qint64 atMs) const {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(atMs, m_zone);
    if (m_schedule == Schedule::Always)
        return now;
    // Starts from today's date, as today's session may still be running. For futures on Monday at
    // 18:00, Monday's session closed at 16:00 and is skipped; Tuesday's opened at 17:00, so the
    // later of that and now is now.
    for (int ahead = 0; ahead <= kDaysAhead; ++ahead) {
        const auto session = sessionOf(secType, now.date().addDays(ahead));
        // The closing time is already outside the session: at exactly 16:00 the next one is looked
        // for.
        if (!session || session->close <= now)
            continue;
        return std::max(session->open, now);
    }
    return std::nullopt;
}

QString MarketHours::closedReason(const QString& secType, qint64 atMs) const {
    // Without the zone no hour can be judged, so the reason is empty and isOpen answers true.
    // MarketOptions::read refuses such a setup beforehand.
    if (m_schedule == Schedule::Always || !m_zone.isValid())
        return {};
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(atMs, m_zone);
    // The trading day the moment would belong to: a futures day begins at
    // 17:00 the day before, and from the 16:00 halt on the next one is due.
    QDate day = now.date();
    if (futures(secType) && now.time() >= QTime(16, 0))
        day = day.addDays(1);
    if (const auto session = sessionOf(secType, day);
        session && session->open <= now && now < session->close)
        return {};

    // The causes are tried from the most specific down. On Friday 2026-12-25 at 16:30 the futures
    // day is already Saturday, which is no holiday, so the current date supplies the name
    // Christmas Day.
    QString why = holidayOn(day);
    // The halt after a holiday, or on a Sunday, is still that closure.
    if (why.isEmpty())
        why = holidayOn(now.date());
    if (why.isEmpty() && (weekend(day) || weekend(now.date())))
        why = QStringLiteral("the weekend");
    // For futures only 16:00 to 17:00 between two trading days gets this far.
    if (why.isEmpty())
        why = futures(secType) ? QStringLiteral("the daily halt, 16:00 to 17:00 CT")
                               : QStringLiteral("outside its hours, 08:30 to 15:00 CT");
    const QString market =
        futures(secType) ? QStringLiteral("the market") : QStringLiteral("the stock market");
    const auto opens = nextOpen(secType, atMs);
    if (!opens)
        return QStringLiteral("%1 is closed (%2)").arg(market, why);
    return QStringLiteral("%1 is closed (%2): it opens %3 CT").arg(market, why, openText(*opens));
}

QString MarketHours::describe() const {
    if (m_schedule == Schedule::Always)
        return QStringLiteral("market hours: always open");
    if (!m_zone.isValid())
        return QStringLiteral("market hours: futures, but the time zone %1 is not on this system")
            .arg(QString::fromLatin1(kTimeZone));
    const QString holidays =
        m_holidays.empty() ? QStringLiteral("no exchange holidays listed")
                           : QStringLiteral("closed on the exchange's holidays listed through %1")
                                 .arg(m_holidays.back().date.year());
    return QStringLiteral("market hours: futures Sunday 17:00 to Friday 16:00 CT with a daily halt "
                          "16:00 to 17:00, stocks 08:30 to 15:00 CT on trading days; %1")
        .arg(holidays);
}

} // namespace paper
