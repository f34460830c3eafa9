#pragma once

// How the console writes prices, money and times in its tables: prices with
// as many decimals as the instrument's tick needs (0.25: 2, 0.1: 1, 1: 0),
// an average with up to four more where it falls between ticks, money with
// two, times of day as HH:mm:ss and moments as yyyy-MM-dd HH:mm:ss, both in
// local time.

#include <QString>
#include <QtGlobal>

namespace paper::console {

// The decimals a price needs to show every tick of ticksPerPoint exactly.
int priceDecimals(qint64 ticksPerPoint);
QString formatPrice(double price, qint64 ticksPerPoint);
// A limit or trigger as given: as a price when it is whole ticks, else in
// full (the shortest text that reads back as the same float), never rounded
// onto a tick it is not at.
QString formatLevel(float level, qint64 ticksPerPoint);
// Exact to four decimals past the tick's, without trailing zeros past it.
QString formatAverage(double price, qint64 ticksPerPoint);
QString formatMoney(double money);
QString formatTime(qint64 msSinceEpoch);
QString formatDateTime(qint64 msSinceEpoch);

} // namespace paper::console
