#include "numbers.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace toolkit {

namespace {

QLocale strictLocale(const QLocale& base) {
    QLocale locale = base;
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

std::optional<double> readWith(const QLocale& locale, const QString& text) {
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The digits that carry the number's value as typed: the mantissa's, without
// leading zeros or trailing ones ("4996.000" has four, "0.25" two).
qsizetype significantDigits(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c == QLatin1Char('e') || c == QLatin1Char('E'))
            break; // the exponent only moves the point
        if (c.isDigit())
            digits.append(c);
    }
    qsizetype first = 0;
    while (first < digits.size() && digits.at(first).digitValue() == 0)
        ++first;
    qsizetype end = digits.size();
    while (end > first && digits.at(end - 1).digitValue() == 0)
        --end;
    return end - first;
}

QLocale outputLocale() {
    QLocale locale = QLocale();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

std::optional<double> readNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    // A double holds every number of up to 15 significant digits apart from
    // its neighbours; with more, reading would quietly drop what was typed
    // ("4996.0000000000000013" would read as 4996).
    if (trimmed.isEmpty() || significantDigits(trimmed) > std::numeric_limits<double>::digits10)
        return std::nullopt;
    if (auto value = readWith(strictLocale(QLocale()), trimmed))
        return value;
    return readWith(strictLocale(QLocale::c()), trimmed);
}

QString formatPrice(double value) {
    QString text = outputLocale().toString(value, 'f', 2);
    // A value that rounds to zero shows as 0.00, never -0.00.
    if (text.startsWith(QLocale().negativeSign()) && std::fabs(value) < 0.005)
        text.remove(0, QLocale().negativeSign().size());
    return text;
}

QString formatPlain(double value) {
    if (value == 0.0)
        return QStringLiteral("0"); // and never "-0"
    // The C form with the system's decimal separator: only the separator is
    // the system's, and this runs for every cell of every logged order.
    QString text = QString::number(value, 'g', 15);
    const QString point = QLocale().decimalPoint();
    if (point != QStringLiteral("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

} // namespace toolkit
