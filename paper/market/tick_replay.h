#pragma once

// A recorded tick file, read whole and checked before the market plays it
// (docs/replay.md describes the file). One quote a line:
//
//     time,symbol,month,bid,ask,last,bidSize,askSize,lastSize
//     2026-03-02T14:30:00.000Z,ES,202603,4990.00,4990.25,4990.00,120,85,3
//
// time is ISO 8601, in UTC unless it carries an offset, never going back;
// a line with a month is a future's (FUT), one without a stock's (STK).
// Prices are whole ticks of the instrument, bid below ask; sizes whole
// numbers from 0. A header line (starting "time"), blank lines and lines
// starting with # are skipped. A symbol's months share one price series in
// the market, so a file gives one month of a symbol.

#include "paper/core/contract_catalog.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace paper {

struct RecordedQuote {
    qint64 atMs = 0; // ms since 1970-01-01 UTC, as recorded
    QString symbol;
    QString secType; // "FUT" or "STK"
    QString month;   // "202603"; empty for stocks
    qint64 ticksPerPoint = 0;
    qint64 bidTicks = 0;
    qint64 askTicks = 0;
    qint64 lastTicks = 0;
    qint32 bidSize = 0;
    qint32 askSize = 0;
    qint32 lastSize = 0;
};

struct LoadedReplay;

class TickReplay {
public:
    // How an instrument is priced: the catalog's terms, or nothing when it
    // does not list it.
    using Terms = std::function<std::optional<InstrumentTerms>(const QString& symbol,
                                                               const QString& secType)>;
    // A file past this many quotes is refused: it is read whole into memory.
    static constexpr qsizetype kMaxQuotes = 2000000;
    static inline const QString kHeader =
        QStringLiteral("time,symbol,month,bid,ask,last,bidSize,askSize,lastSize");

    static LoadedReplay load(const QString& path, const Terms& terms);
    // The same from a device already open; name is how errors call it.
    static LoadedReplay read(QIODevice& device, const QString& name, const Terms& terms);

    const std::vector<RecordedQuote>& quotes() const { return m_quotes; }
    // From the first quote's time to the last one's.
    qint64 durationMs() const;
    // One line for the blotter: "sample-es.csv: 400 quotes of ES FUT over 0:09:58".
    QString describe() const;

private:
    QString m_name;
    std::vector<RecordedQuote> m_quotes;
};

// A replay file read, or why not.
struct LoadedReplay {
    std::optional<TickReplay> replay;
    QString error; // "sample.csv line 12: ..."
};

} // namespace paper
