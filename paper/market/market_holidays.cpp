// The exchange's full-day closures, as data: one line a holiday, on the date
// it is observed. A holiday on a Saturday is observed the Friday before, one
// on a Sunday the Monday after; New Year's Day on a Saturday (2028) is not
// observed at all, as the year's last trading day stays open. To add a year,
// add its five lines; market_hours.h says what a closure closes.

#include "paper/market/market_hours.h"

namespace paper {

namespace {

struct Entry {
    const char* date; // YYYY-MM-DD
    const char* name;
};

constexpr Entry kHolidays[] = {
    {"2026-01-01", "New Year's Day"},
    {"2026-04-03", "Good Friday"},
    {"2026-07-03", "Independence Day"}, // July 4 is a Saturday
    {"2026-11-26", "Thanksgiving Day"},
    {"2026-12-25", "Christmas Day"},

    {"2027-01-01", "New Year's Day"},
    {"2027-03-26", "Good Friday"},
    {"2027-07-05", "Independence Day"}, // July 4 is a Sunday
    {"2027-11-25", "Thanksgiving Day"},
    {"2027-12-24", "Christmas Day"}, // December 25 is a Saturday

    // New Year's Day 2028 is a Saturday: no closure.
    {"2028-04-14", "Good Friday"},
    {"2028-07-04", "Independence Day"},
    {"2028-11-23", "Thanksgiving Day"},
    {"2028-12-25", "Christmas Day"},

    {"2029-01-01", "New Year's Day"},
    {"2029-03-30", "Good Friday"},
    {"2029-07-04", "Independence Day"},
    {"2029-11-22", "Thanksgiving Day"},
    {"2029-12-25", "Christmas Day"},
};

} // namespace

const std::vector<Holiday>& exchangeHolidays() {
    static const std::vector<Holiday> holidays = [] {
        std::vector<Holiday> list;
        for (const Entry& entry : kHolidays)
            list.push_back(Holiday{QDate::fromString(QLatin1String(entry.date), Qt::ISODate),
                                   QString::fromUtf8(entry.name)});
        return list;
    }();
    return holidays;
}

} // namespace paper
