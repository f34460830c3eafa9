#pragma once

// Texts and draws the paper market's files share: not part of its interface.

#include "toolkit/numbers/shortest_float.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace paper {

// FNV-1a: a hash that is the same in every run and on every machine (qHash is
// seeded per process), so a symbol always starts at the same quote.
inline quint64 stableHash(const QString& text) {
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

inline qint32 bookSize(bool future, quint32 draw) {
    return future ? static_cast<qint32>(20 + draw % 381)
                  : static_cast<qint32>(100 * (1 + draw % 50));
}

inline qint32 tradeSize(bool future, quint32 draw) {
    return future ? static_cast<qint32>(1 + draw % 25) : static_cast<qint32>(100 * (1 + draw % 10));
}

// The shortest text that reads back as the same float, as on the wire.
inline QString formatPrice(float value) {
    return toolkit::shortestFloatText(value);
}

inline QString groupText(const std::optional<qint32>& group) {
    return group ? QString::number(*group) : QStringLiteral("\"\"");
}

} // namespace paper
