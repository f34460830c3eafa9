#pragma once

// Test helpers for an account's files on the disk: every byte of them, a
// copy of them as a crash would leave them, and the harms a log can come to.

#include "paper/core/account_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sys/stat.h>

namespace paper::testing {

// The account file and every side file beside it: each one's name and the
// hash of its bytes, or "absent".
inline QByteArray accountSnapshot(const QString& path, const QString& shownAs = QString()) {
    QByteArray all;
    for (const QString& side : QStringList{QString()} + paper::account_file::sideSuffixes()) {
        QFile file(path + side);
        all += ((shownAs.isNull() ? path : shownAs) + side).toUtf8() + ' ' +
               (file.open(QIODevice::ReadOnly)
                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                    : QByteArray("absent")) +
               '\n';
    }
    return all;
}

// The same without the path: what two sets of account files are compared by.
inline QByteArray accountContents(const QString& path) {
    return accountSnapshot(path, QStringLiteral("<account>"));
}

// Copies the account's files as they are now to `to` (+ the same suffixes),
// 0600: of an account still open, what a kill at this moment would leave.
inline bool copyAccountFiles(const QString& from, const QString& to) {
    for (const QString& side : QStringList{QString()} + paper::account_file::sideSuffixes()) {
        QFile::remove(to + side);
        if (!QFileInfo::exists(from + side))
            continue;
        QFile source(from + side);
        QFile copy(to + side);
        if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) ||
            copy.write(source.readAll()) != source.size())
            return false;
        copy.close();
        if (::chmod(QFile::encodeName(to + side).constData(), 0600) != 0)
            return false;
    }
    return true;
}

enum class LogHarm { Deleted, Cut, Flipped };

// Deletes the write-ahead log, cuts it to half its length, or turns 20 bytes
// in its middle into their complement. False when there is no log to harm.
inline bool harmLog(const QString& path, LogHarm harm) {
    const QString log = path + QStringLiteral("-wal");
    const qint64 size = QFileInfo(log).size();
    if (size <= 0)
        return false;
    switch (harm) {
    case LogHarm::Deleted:
        return QFile::remove(log);
    case LogHarm::Cut:
        return QFile::resize(log, size / 2);
    case LogHarm::Flipped: {
        QFile file(log);
        if (!file.open(QIODevice::ReadWrite) || !file.seek(size / 2))
            return false;
        QByteArray bytes = file.read(20);
        for (char& byte : bytes)
            byte = static_cast<char>(~byte);
        return file.seek(size / 2) && file.write(bytes) == bytes.size();
    }
    }
    return false;
}

inline int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

} // namespace paper::testing
