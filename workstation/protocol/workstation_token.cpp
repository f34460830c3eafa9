/*
 * Draws, stores, finds and removes the token that guards a workstation, with one default file per
 * port. writeFile stores a token followed by a newline; readFile takes that newline off and passes
 * the text through isToken. find walks the candidate paths through readFile and stops at the first
 * file that exists, good or bad. removeFile reads the same way and compares with matches before it
 * deletes. Nothing is kept between calls: the environment and the files are read anew each time.
 */
#include "workstation/protocol/workstation_token.h"

#include "workstation/protocol/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace workstation::token {

namespace {

constexpr char kFolder[] = "paper-workstation";

bool tokenChar(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// An XDG folder as the basedir rules take it: an absolute path, else unset.
QString xdgFolder(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString fileIn(const QString& base, quint16 port) {
    return QStringLiteral("%1/%2/%3.token").arg(base, QLatin1String(kFolder)).arg(port);
}

} // namespace

QString draw() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The array also holds a terminating zero, which must not be drawn: 63 - 1 leaves 62 symbols,
    // and bounded gives 0 to 61.
    constexpr quint32 kSymbols = sizeof(kAlphabet) - 1;
    QString text;
    text.reserve(kDrawnLength);
    QRandomGenerator* random = QRandomGenerator::system();
    while (text.size() < kDrawnLength)
        text += QLatin1Char(kAlphabet[random->bounded(kSymbols)]);
    return text;
}

bool isToken(const QString& text) {
    return text.size() >= kMinLength && text.size() <= kMaxLength &&
           std::all_of(text.begin(), text.end(), tokenChar);
}

bool matches(const QString& given, const QString& expected) {
    // Every character is looked at whatever the first difference.
    const qsizetype n = std::max(given.size(), expected.size());
    // A length difference counts from the start, because the shorter text is padded with zeros
    // below and a given text ending in U+0000 would otherwise compare equal.
    char16_t differ = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t a = i < given.size() ? given[i].unicode() : 0;
        const char16_t b = i < expected.size() ? expected[i].unicode() : 0;
        differ |= static_cast<char16_t>(a ^ b);
    }
    // An empty expected token matches nothing, not even an empty given one.
    return differ == 0 && !expected.isEmpty();
}

QString runtimePath(quint16 port) {
    const QString runtime = xdgFolder("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : fileIn(runtime, port);
}

QString dataPath(quint16 port) {
    QString data = xdgFolder("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return fileIn(data, port);
}

QString defaultPath(quint16 port) {
    const QString runtime = runtimePath(port);
    return runtime.isEmpty() ? dataPath(port) : runtime;
}

Found find(quint16 port) {
    Found found;
    const QString named = qEnvironmentVariable(kFileVariable);
    if (!named.isEmpty())
        found.lookedFor << named;
    else
        found.lookedFor << runtimePath(port) << dataPath(port);
    // runtimePath is empty when its variable is unset; such an entry is no place to look.
    found.lookedFor.removeAll(QString());
    for (const QString& path : std::as_const(found.lookedFor)) {
        QString problem;
        const QString token = readFile(path, &problem);
        // Only a missing file moves the search on. A file that is there but bad ends it, so its
        // problem is reported rather than hidden by a later file.
        if (token.isEmpty() && problem.isEmpty())
            continue; // not there: the next place
        found.path = path;
        found.token = token;
        found.problem = problem;
        break;
    }
    return found;
}

QString readFile(const QString& path, QString* problem) {
    problem->clear();
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("%1 cannot be read (%2)").arg(path, file.errorString());
        return {};
    }
    // The longest good file is 256 characters and a newline, 257 bytes. Reading one more makes a
    // longer file fail isToken instead of passing as a cut-off token.
    QByteArray bytes = file.read(kMaxLength + 2);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    // Latin-1 turns each byte into one character, so bytes above 0x7f stay visible and isToken
    // refuses them.
    const QString text = QString::fromLatin1(bytes);
    if (!isToken(text)) {
        *problem = QStringLiteral("%1 holds no token").arg(path);
        return {};
    }
    return text;
}

QString writeFile(const QString& path, const QString& token) {
    const QString folder = QFileInfo(path).absolutePath();
    // Only the workstation's own folder is made private when it was there:
    // a folder the user named may hold what others are meant to read.
    const bool own = QFileInfo(folder).fileName() == QLatin1String(kFolder);
    QString error;
    if (!private_file::makeFolder(folder, &error, own) ||
        !private_file::writeAtomically(path, token.toLatin1() + '\n', &error))
        return error;
    return {};
}

void removeFile(const QString& path, const QString& token) {
    QString problem;
    // A missing or unreadable file reads as empty, which cannot equal a real token, so nothing is
    // removed then.
    if (matches(readFile(path, &problem), token))
        QFile::remove(path);
}

} // namespace workstation::token
