/*
 * Reads a comma-separated file of recorded quotes into a TickReplay, checking each line against
 * the instrument terms the caller supplies. load opens the file and passes it to read, which
 * either returns the whole replay or stops at the first bad line with a message naming the file
 * and line. Quotes are kept in file order with times that never go back, which lets durationMs
 * take the span from the first and last alone.
 */
#include "paper/market/tick_replay.h"

#include "terms/wire.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <map>

namespace paper {

namespace {

// By position: 0 time, 1 symbol, 2 month, 3 to 5 bid, ask and last price, 6 to 8 their sizes.
constexpr int kFields = 9;
constexpr qint32 kMaxSize = 1000000000;

const QString kFutures = terms::kFuture;
const QString kStock = terms::kStock;

// A time as the file gives it; without an offset it is UTC.
std::optional<qint64> timeOf(const QString& text) {
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    // Text without an offset parses as local time. The same date and clock time are taken again as
    // UTC, so a file gives the same times whatever zone the machine is in.
    if (when.timeSpec() == Qt::LocalTime)
        when = QDateTime(when.date(), when.time(), QTimeZone::utc());
    return when.toMSecsSinceEpoch();
}

// Parsed in 64 bits and range-checked before the cast, so 3000000000 is refused instead of
// wrapping. An empty field fails the parse and is refused too.
std::optional<qint32> sizeOf(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < 0 || value > kMaxSize)
        return std::nullopt;
    return static_cast<qint32>(value);
}

// Whole seconds only, with hours neither padded nor rolled into days: 3725000 ms gives 1:02:05.
QString durationText(qint64 ms) {
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

LoadedReplay TickReplay::load(const QString& path, const Terms& terms) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt,
                QStringLiteral("cannot read the replay file %1: %2").arg(path, file.errorString())};
    return read(file, QFileInfo(path).fileName(), terms);
}

LoadedReplay TickReplay::read(QIODevice& device, const QString& name, const Terms& terms) {
    static const QRegularExpression monthPattern(QStringLiteral("^[0-9]{4}(0[1-9]|1[0-2])$"));
    TickReplay replay;
    replay.m_name = name;
    std::map<QString, QString> monthOf; // a symbol's month, as its first line gave it
    qint64 lineNumber = 0;
    bool headerSeen = false;
    // Captures lineNumber by reference, so the message names the line being read when it is
    // called.
    const auto failed = [&](const QString& why) {
        return LoadedReplay{std::nullopt,
                            QStringLiteral("%1 line %2: %3").arg(name).arg(lineNumber).arg(why)};
    };
    while (!device.atEnd()) {
        const QString line = QString::fromUtf8(device.readLine()).trimmed();
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the one an editor shows.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only one header is skipped, and only ahead of the first quote. A later line starting
        // with "time" is parsed as a quote and fails on its time.
        if (!headerSeen && replay.m_quotes.empty() &&
            line.startsWith(QLatin1String("time"), Qt::CaseInsensitive)) {
            headerSeen = true;
            continue;
        }
        // Empty fields are kept by the split, so a stock's line with nothing between the commas
        // for its month still has nine fields.
        const QStringList fields = line.split(u',');
        if (fields.size() != kFields)
            return failed(QStringLiteral("%1 fields, not %2 (%3)")
                              .arg(fields.size())
                              .arg(kFields)
                              .arg(kHeader));
        const auto field = [&](int i) { return fields.at(i).trimmed(); };

        RecordedQuote quote;
        const auto at = timeOf(field(0));
        if (!at)
            return failed(QStringLiteral("the time \"%1\" is not an ISO 8601 date and time "
                                         "(2026-03-02T14:30:00.250Z)")
                              .arg(field(0)));
        // Equal times pass, so several quotes may share one millisecond and keep their file order.
        if (!replay.m_quotes.empty() && *at < replay.m_quotes.back().atMs)
            return failed(QStringLiteral("the time %1 is before the line above's: a file goes "
                                         "forward in time")
                              .arg(field(0)));
        quote.atMs = *at;
        quote.symbol = field(1);
        quote.month = field(2);
        // The month alone decides the type: a future given without one is looked up as a stock.
        quote.secType = quote.month.isEmpty() ? kStock : kFutures;
        if (!quote.month.isEmpty() && !monthPattern.match(quote.month).hasMatch())
            return failed(QStringLiteral("the month \"%1\" is not YYYYMM").arg(quote.month));
        const auto instrument = terms(quote.symbol, quote.secType);
        if (!instrument)
            return failed(quote.month.isEmpty()
                              ? QStringLiteral("\"%1\" is not a stock symbol the paper workstation "
                                               "lists (a future needs its month)")
                                    .arg(quote.symbol)
                              : QStringLiteral("\"%1\" is not a future the paper workstation lists")
                                    .arg(quote.symbol));
        const QString seriesKey = quote.symbol + u' ' + quote.secType;
        // try_emplace leaves an existing month alone, so each line is held to the first one seen:
        // 202603 followed by 202606 for the same future fails. The type is part of the key, so a
        // stock and a future may share a symbol.
        const auto [known, first] = monthOf.try_emplace(seriesKey, quote.month);
        if (!first && known->second != quote.month)
            return failed(QStringLiteral("%1 %2 after %1 %3: a file gives one month of a symbol, "
                                         "as its months share one price series")
                              .arg(quote.symbol, quote.month, known->second));
        quote.ticksPerPoint = instrument->ticksPerPoint;

        // The pointers, the names and fields 3 to 5 must stay in the same order, as the loop pairs
        // them by index.
        qint64* const prices[] = {&quote.bidTicks, &quote.askTicks, &quote.lastTicks};
        const char* const priceNames[] = {"bid", "ask", "last"};
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            const double price = field(3 + i).toDouble(&ok);
            const QString what = QString::fromLatin1(priceNames[i]);
            // Written as !(price > 0) so that a NaN, which fails every comparison, is refused
            // along with zero and negatives.
            if (!ok || !(price > 0) || price > 1e9)
                return failed(QStringLiteral("the %1 \"%2\" is not a positive price")
                                  .arg(what, field(3 + i)));
            // Checked before toTicks, so a price off the instrument's tick is reported to the user
            // and not turned into a tick count.
            if (const QString off = instrument->offTickReason(what, price); !off.isEmpty())
                return failed(off);
            *prices[i] = instrument->toTicks(price);
        }
        // Compared in ticks, which are whole numbers, so equal prices are caught exactly. The last
        // price is not held to lie between the two.
        if (quote.bidTicks >= quote.askTicks)
            return failed(
                QStringLiteral("the bid %1 is not below the ask %2").arg(field(3), field(4)));

        // Same pairing by index as the prices, over fields 6 to 8; a size of 0 is accepted.
        qint32* const sizes[] = {&quote.bidSize, &quote.askSize, &quote.lastSize};
        const char* const sizeNames[] = {"bidSize", "askSize", "lastSize"};
        for (int i = 0; i < 3; ++i) {
            const auto size = sizeOf(field(6 + i));
            if (!size)
                return failed(QStringLiteral("%1 \"%2\" is not a whole number from 0 to %3")
                                  .arg(QString::fromLatin1(sizeNames[i]), field(6 + i))
                                  .arg(kMaxSize));
            *sizes[i] = *size;
        }
        // Tested before the push, so a file of exactly kMaxQuotes passes and the next quote is the
        // one refused.
        if (static_cast<qsizetype>(replay.m_quotes.size()) >= kMaxQuotes)
            return failed(QStringLiteral("more than %1 quotes: split the file").arg(kMaxQuotes));
        replay.m_quotes.push_back(std::move(quote));
    }
    // Reached by an empty file, or one with only a header, comments and blank lines.
    if (replay.m_quotes.empty())
        return {std::nullopt,
                QStringLiteral("%1 holds no quotes (one a line: %2)").arg(name, kHeader)};
    return {std::move(replay), QString()};
}

// A single quote gives 0, as does an empty replay.
qint64 TickReplay::durationMs() const {
    return m_quotes.empty() ? 0 : m_quotes.back().atMs - m_quotes.front().atMs;
}

QString TickReplay::describe() const {
    QStringList instruments;
    QSet<QString> seen;
    // The set drops repeats while the list keeps the order of first appearance, so the text comes
    // out the same for the same file.
    for (const RecordedQuote& quote : m_quotes) {
        const QString name = quote.symbol + u' ' + quote.secType;
        if (!seen.contains(name)) {
            seen.insert(name);
            instruments << name;
        }
    }
    return QStringLiteral("%1: %2 quotes of %3 over %4")
        .arg(m_name)
        .arg(m_quotes.size())
        .arg(instruments.join(QStringLiteral(", ")), durationText(durationMs()));
}

} // namespace paper
