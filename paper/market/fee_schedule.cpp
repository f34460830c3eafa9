/*
 * Reads fees from SYMBOL=AMOUNT text into a map of whole micros, and writes them back as text.
 * Amounts go in through parseMoney and come out through formatMoney, so no floating point touches
 * them.
 */
#include "paper/market/fee_schedule.h"

#include <QRegularExpression>
#include <cstdlib>

namespace paper {

QString FeeSchedule::add(const QString& entry) {
    const qsizetype equals = entry.indexOf(u'=');
    // Covers a missing sign (-1) and one at the very start (0). A second "=" stays in the amount,
    // which parseMoney then refuses.
    if (equals <= 0)
        return QStringLiteral("\"%1\" is not SYMBOL=AMOUNT (ES=2.25: 2.25 per contract per side)")
            .arg(entry);
    const QString symbol = entry.left(equals).trimmed();
    const QString amount = entry.mid(equals + 1).trimmed();
    const auto micros = parseMoney(amount);
    if (!micros || *micros > kMaxPerSideMicros)
        return QStringLiteral(
                   "the fee for %1, \"%2\", is not an amount from 0 to %3 with up to six "
                   "decimals")
            .arg(symbol, amount, formatMoney(kMaxPerSideMicros));
    // Needed because emplace would silently keep the first fee. Symbols are compared as typed, so
    // "es" and "ES" are two entries.
    if (m_perSide.contains(symbol))
        return QStringLiteral("the fee for %1 is given twice").arg(symbol);
    m_perSide.emplace(symbol, *micros);
    return {};
}

qint64 FeeSchedule::perSideMicros(const QString& symbol) const {
    const auto found = m_perSide.find(symbol);
    return found == m_perSide.end() ? 0 : found->second;
}

QStringList FeeSchedule::symbols() const {
    QStringList list;
    for (const auto& [symbol, micros] : m_perSide)
        list << symbol;
    return list;
}

QString FeeSchedule::describe() const {
    if (m_perSide.empty())
        return QStringLiteral("fees: none");
    QStringList each;
    for (const auto& [symbol, micros] : m_perSide)
        each << QStringLiteral("%1 %2").arg(symbol, formatMoney(micros));
    return QStringLiteral("fees per contract per side: %1").arg(each.join(QStringLiteral(", ")));
}

QString FeeSchedule::formatMoney(qint64 micros) {
    const qint64 whole = std::llabs(micros) / kMicrosPerUnit;
    QString fraction =
        QStringLiteral("%1").arg(std::llabs(micros) % kMicrosPerUnit, 6, 10, QLatin1Char('0'));
    // 2250000 has the fraction "250000", cut to "25"; 5000 has "005000", cut to "005"; a whole
    // amount keeps "00".
    while (fraction.size() > 2 && fraction.endsWith(u'0'))
        fraction.chop(1);
    // The sign comes from micros, since the whole part of -500000 is 0 and would lose it: "-0.50".
    return QStringLiteral("%1%2.%3")
        .arg(micros < 0 ? QStringLiteral("-") : QString())
        .arg(whole)
        .arg(fraction);
}

std::optional<qint64> FeeSchedule::parseMoney(const QString& text) {
    static const QRegularExpression plain(QStringLiteral("^([0-9]{1,9})(?:\\.([0-9]{1,6}))?$"));
    const QRegularExpressionMatch match = plain.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 whole = match.captured(1).toLongLong();
    // Padding on the right makes the digits millionths: "25" becomes 250000 and a missing fraction
    // 0. Nine whole digits at most keep the sum well inside 64 bits.
    const QString fraction = match.captured(2).leftJustified(6, u'0');
    return whole * kMicrosPerUnit + fraction.toLongLong();
}

} // namespace paper
