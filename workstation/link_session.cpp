/*
 * Draws random session names and settles the client name, the two sharing no state.
 */
#include "workstation/link_session.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace workstation {

namespace {
constexpr qsizetype kSessionLength = 32;
constexpr qsizetype kMaxClientLength = 32;
} // namespace

QString newSessionName() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    static_assert(sizeof kAlphabet - 1 == 64);
    QString name;
    name.reserve(kSessionLength);
    QRandomGenerator* random = QRandomGenerator::system();
    // 64 characters carry 6 bits each, so 32 of them give 192 random bits from the system
    // generator.
    for (qsizetype i = 0; i < kSessionLength; ++i)
        name.append(QLatin1Char(kAlphabet[random->bounded(64)]));
    return name;
}

// Only the fallback is lowercased; a given name keeps its case.
QString clientName(const QString& given) {
    QString name = given.isEmpty() ? QCoreApplication::applicationName().toLower() : given;
    if (name.size() > kMaxClientLength) {
        qsizetype cut = kMaxClientLength;
        // A surrogate pair across the limit is dropped whole, leaving 31 units, not half a
        // character.
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    return name;
}

} // namespace workstation
