#pragma once

#include <QString>
#include <optional>

namespace toolkit {

// "System" here is the default QLocale, which is the system locale unless a
// program or test sets another.
//
// Reads a number the way the windows' boxes do: the system's number format
// first (with digit grouping refused, so "2.50" never reads as 250 where the
// comma is the decimal separator), then the C locale. Anything else, and any
// value that is not finite, gives no value: the caller keeps its previous one.
// The whole text is the number or none is: a number with more significant
// digits than a double holds (15) gives no value rather than a rounded one.
std::optional<double> readNumber(const QString& text);

// "0.00": at least one integer digit, exactly two decimals, rounded, with the
// system's decimal separator and no digit grouping.
QString formatPrice(double value);

// A number's plain form in the trade log: shortest decimal form of at most 15
// significant digits, no trailing zeros, no grouping, system decimal separator.
QString formatPlain(double value);

} // namespace toolkit
