/*
 * Prepares what a live account keeps on disk and picks three keys out of the FIX settings file by
 * a plain line scan. The account's path leads to the folder beside it, and the tag is kept in a
 * folder the caller names; accountTag does not make that folder, so makePrivate has to come first.
 * Nothing is remembered between calls, and failures come back as text for the user.
 */
#include "livevenue/live_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

namespace livevenue {

QString defaultAccount() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/live-account.sqlite");
}

QString sessionFolder(const QString& accountPath) {
    // The suffix goes after the whole file name: /a/live.sqlite gives /a/live.sqlite.fix.
    return QFileInfo(accountPath).absoluteFilePath() + QStringLiteral(".fix");
}

QString makePrivate(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder %1 for the FIX session cannot be made").arg(folder);
    // mkpath also succeeds on a folder that exists, so its mode is set again at each call. Parents
    // keep theirs.
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner))
        return QStringLiteral("the folder %1 for the FIX session cannot be made private (0700)")
            .arg(folder);
    return {};
}

QString accountTag(const QString& folder, bool newAccount, QString* error) {
    const QString path = folder + QStringLiteral("/account-tag");
    // A kept tag that is blank or cannot be opened leads to a new draw too.
    if (!newAccount) {
        QFile kept(path);
        if (kept.open(QIODevice::ReadOnly)) {
            const QString tag = QString::fromLatin1(kept.readAll()).trimmed();
            if (!tag.isEmpty())
                return tag;
        }
    }
    // Six base-36 digits: a new account's ids never meet an old one's.
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(
            "0123456789abcdefghijklmnopqrstuvwxyz"[QRandomGenerator::system()->bounded(36)]);
    QSaveFile file(path);
    // QSaveFile replaces the old tag only at commit, so a failure before it leaves that tag whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(tag.toLatin1() + '\n') < 0 ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.commit()) {
        *error = QStringLiteral("the account's tag cannot be written to %1: %2")
                     .arg(path, file.errorString());
        return {};
    }
    return tag;
}

Settings readSettings(const QString& path) {
    Settings out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        out.error = QStringLiteral("the FIX settings file %1 cannot be read: %2")
                        .arg(path, file.errorString());
        return out;
    }
    out.path = QFileInfo(path).absoluteFilePath();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Only the first '=' splits: "A = b=c" gives key "A" and value "b=c". Section headings
        // have none and are skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Sections are not told apart; the last value of a repeated key stands.
        if (key == QLatin1String("TargetCompID"))
            out.counterparty = value;
        else if (key == QLatin1String("FileStorePath"))
            out.storePath = value;
        else if (key == QLatin1String("FileLogPath"))
            out.logPath = value;
    }
    if (out.counterparty.isEmpty())
        out.error = QStringLiteral("the FIX settings file %1 names no TargetCompID (the "
                                   "counterparty)")
                        .arg(path);
    return out;
}

} // namespace livevenue
