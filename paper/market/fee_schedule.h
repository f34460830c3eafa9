#pragma once

// What a fill costs: a fee per contract (or share) per side, by symbol, in
// the account's currency, as `--fee ES=2.25` gives it. A symbol without one
// fills free. Money is counted in millionths of the currency (micros), so a
// fee of 0.005 a share stays exact however many fills add up.

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace paper {

constexpr qint64 kMicrosPerUnit = 1000000;

class FeeSchedule {
public:
    // The most one contract may cost a side: a slip of the keyboard is
    // refused rather than charged.
    static constexpr qint64 kMaxPerSideMicros = 10000 * kMicrosPerUnit;

    // Takes "SYMBOL=AMOUNT" (AMOUNT 0 to 10000 with up to six decimals).
    // Empty when taken, else why not, for the command line's message.
    QString add(const QString& entry);

    bool empty() const { return m_perSide.empty(); }
    // The fee one contract of the symbol costs a side (0 without one).
    qint64 perSideMicros(const QString& symbol) const;
    // What a fill of quantity costs.
    qint64 feeMicros(const QString& symbol, qint64 quantity) const {
        return perSideMicros(symbol) * quantity;
    }
    // The symbols with a fee, in order.
    QStringList symbols() const;
    // One line for the blotter: "fees per contract per side: ES 2.25, NQ 2.25".
    QString describe() const;

    // "2.25", "0.005", "-1.50": two decimals at least, more where they count.
    static QString formatMoney(qint64 micros);
    // Micros of a plain decimal ("2.25"), up to six decimals, not negative.
    static std::optional<qint64> parseMoney(const QString& text);

private:
    std::map<QString, qint64> m_perSide;
};

} // namespace paper
