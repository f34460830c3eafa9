/*
 * Turns prices, money and times into table text. The price functions take their decimals from
 * priceDecimals(), and fixed-decimal numbers pass through noNegativeZero() first. Nothing here
 * keeps state.
 */
#include "paper/console/models/console_format.h"

#include "toolkit/numbers/shortest_float.h"

#include <QDateTime>
#include <cmath>
#include <iterator>

namespace paper::console {

int priceDecimals(qint64 ticksPerPoint) {
    qint64 scale = 1;
    // Looks for the first power of ten the ticks divide: for 4 ticks, 1 and 10 fail and 100 fits,
    // so 2 decimals. Zero, negative or never-dividing counts such as 3 end at 6.
    for (int decimals = 0; decimals < 6; ++decimals) {
        if (ticksPerPoint > 0 && scale % ticksPerPoint == 0)
            return decimals;
        scale *= 10;
    }
    return 6;
}

namespace {

// -0.00 reads as a loss that is not there.
double noNegativeZero(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // At 2 decimals -0.004 scales to -0.4 and rounds to zero, so it becomes 0.0; -0.006 rounds to
    // -1 and is kept.
    return std::round(value * scale) == 0 ? 0.0 : value;
}

} // namespace

QString formatPrice(double price, qint64 ticksPerPoint) {
    const int decimals = priceDecimals(ticksPerPoint);
    return QString::number(noNegativeZero(price, decimals), 'f', decimals);
}

QString formatLevel(float level, qint64 ticksPerPoint) {
    const double ticks = static_cast<double>(level) * static_cast<double>(ticksPerPoint);
    const double whole = std::round(ticks);
    // Compared as floats, since 0.1f times 10 is not exactly 1 as a double, yet 1 / 10 narrowed to
    // float gives 0.1f back.
    if (ticksPerPoint > 0 &&
        static_cast<float>(whole / static_cast<double>(ticksPerPoint)) == level)
        return formatPrice(level, ticksPerPoint);
    return toolkit::shortestFloatText(level);
}

QString formatAverage(double price, qint64 ticksPerPoint) {
    const int decimals = priceDecimals(ticksPerPoint);
    QString text = QString::number(noNegativeZero(price, decimals + 4), 'f', decimals + 4);
    // Keep the tick's decimals; drop the zeros of the extra ones.
    const qsizetype point = text.indexOf(u'.');
    // Infinity and NaN are written without a point.
    if (point < 0)
        return text;
    // With 4 ticks, 100.125000 is cut to 100.125 and 100.500000 to 100.50. With 1 tick, 100.0000
    // loses its zeros and then the point.
    qsizetype keep = text.size();
    while (keep > point + 1 + decimals && text.at(keep - 1) == u'0')
        --keep;
    if (keep == point + 1)
        --keep; // no decimals at all
    return text.left(keep);
}

QString formatMoney(double money) {
    return QString::number(noNegativeZero(money, 2), 'f', 2);
}

QString formatTime(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("HH:mm:ss"));
}

QString formatDateTime(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace paper::console
