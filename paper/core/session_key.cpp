#include "paper/core/session_key.h"

#include <QCryptographicHash>
#include <algorithm>

namespace paper {

namespace {
constexpr qsizetype kKeyLength = 64;
constexpr qsizetype kFingerprintLength = 8;
} // namespace

QString sessionKey(const QString& sessionName) {
    return QString::fromLatin1(
        QCryptographicHash::hash(sessionName.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isSessionKey(const QString& text) {
    return text.size() == kKeyLength && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

QString fingerprint(const QString& key) {
    if (key.startsWith(QLatin1String("p1:")))
        return key;
    // Whatever else is handed in is taken for a name and never shown.
    return (isSessionKey(key) ? key : sessionKey(key)).left(kFingerprintLength);
}

} // namespace paper
