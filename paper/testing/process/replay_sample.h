#pragma once

// The replay sample the repository ships, paper/replay/sample-es.csv, made
// the same way every time (build/bin/make-replay-sample writes it; a test
// checks the file is still what this makes): 400 quotes of ES 202603 from
// Monday 2026-03-02 08:30 CT, a quarter of a second to two seconds apart,
// the bid walking up to two ticks a quote, the spread one tick and now and
// then two, and once a gap from where it is to six ticks under the lowest
// bid so far, so a stop just under the low fills past its trigger.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <random>

namespace paper::testing {

constexpr int kReplaySampleQuotes = 400;
// The quote that gaps through the low.
constexpr int kReplaySampleGapAt = 240;

inline QByteArray replaySampleText() {
    std::mt19937 draw(20260302); // its raw draws are the same everywhere
    qint64 atMs = QDateTime(QDate(2026, 3, 2), QTime(14, 30), QTimeZone::utc()).toMSecsSinceEpoch();
    qint64 bid = 4990 * 4; // in 0.25 ticks
    qint64 low = bid;
    const auto price = [](qint64 ticks) {
        return QString::number(static_cast<double>(ticks) / 4.0, 'f', 2);
    };
    QString text = QStringLiteral(
        "# A sample recording for --replay: ES 202603 from 2026-03-02 08:30 CT.\n"
        "# Written by build/bin/make-replay-sample (paper/testing/process/replay_sample.h);\n"
        "# the format is in docs/replay.md.\n"
        "time,symbol,month,bid,ask,last,bidSize,askSize,lastSize\n");
    for (int i = 0; i < kReplaySampleQuotes; ++i) {
        if (i > 0) {
            atMs += 250 + static_cast<qint64>(draw() % 1751);
            bid += static_cast<qint64>(draw() % 5) - 2;
        }
        if (i == kReplaySampleGapAt)
            bid = low - 6;
        low = std::min(low, bid);
        const qint64 ask = bid + ((draw() % 10) == 0 ? 2 : 1);
        const qint64 last = (draw() & 1) != 0 ? bid : ask;
        text += QStringLiteral("%1,ES,202603,%2,%3,%4,%5,%6,%7\n")
                    .arg(QDateTime::fromMSecsSinceEpoch(atMs).toUTC().toString(Qt::ISODateWithMs),
                         price(bid), price(ask), price(last))
                    .arg(20 + draw() % 381)
                    .arg(20 + draw() % 381)
                    .arg(1 + draw() % 25);
    }
    return text.toUtf8();
}

} // namespace paper::testing
