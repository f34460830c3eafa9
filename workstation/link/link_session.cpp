/*
 * Draws the random names for sessions and runs, checks the form of a session name and settles the
 * client name. A drawn name passes isSessionName: its 32 characters lie within 16 to 64 and come
 * from the same alphabet.
 */
#include "workstation/link/link_session.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace workstation {

namespace {
constexpr qsizetype kNameLength = 32;
constexpr qsizetype kMinSessionLength = 16;
constexpr qsizetype kMaxSessionLength = 64;
constexpr qsizetype kMaxClientLength = 32;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// sizeof counts the closing zero, hence the minus 1. The 64 must match bounded(64) below, which
// gives indexes 0 to 63.
static_assert(sizeof kAlphabet - 1 == 64);

QString randomName() {
    QString name;
    name.reserve(kNameLength);
    QRandomGenerator* random = QRandomGenerator::system();
    for (qsizetype i = 0; i < kNameLength; ++i)
        name.append(QLatin1Char(kAlphabet[random->bounded(64)]));
    return name;
}

bool inAlphabet(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_';
}
} // namespace

QString newSessionName() {
    return randomName();
}

QString newRunName() {
    return randomName();
}

bool isSessionName(const QString& text) {
    if (text.size() < kMinSessionLength || text.size() > kMaxSessionLength)
        return false;
    for (const QChar c : text) {
        if (!inAlphabet(c))
            return false;
    }
    return true;
}

QString clientName(const QString& given) {
    QString name = given.isEmpty() ? QCoreApplication::applicationName().toLower() : given;
    if (name.size() > kMaxClientLength) {
        qsizetype cut = kMaxClientLength;
        // When the 32nd unit opens a surrogate pair, its other half would be cut off, so 31 units
        // are kept instead.
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    return name;
}

} // namespace workstation
