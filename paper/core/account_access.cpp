/*
 * Decides whether the effective user can keep an account at a path, makes its folders and files
 * with private modes, and turns system and SQLite errors into sentences to show. The checks take
 * one stat result for each file that is there, judge type, owner, access and folder in that order,
 * and return the first fault; privacy is judged apart. The makers share one errno table with the
 * SQLite translation, and word a failure themselves when it answers with nothing. No state is kept
 * between calls, so a result holds just for the moment it was taken.
 */
#include "paper/core/account_access.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace paper::account_access {

namespace {

// Together 0066 in octal. Execute bits are left out, so 0711 leaves 0 and does not count as
// exposed, while 0640 leaves 0040 and does.
constexpr mode_t kOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// SQLite's primary result codes a user can act on.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoError = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;

// Where SQLite's unix locks sit in a database file: the pending, reserved and
// shared bytes from 1 GiB on.
constexpr off_t kLockStart = 0x40000000;
constexpr off_t kLockBytes = 2 + 510;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString userName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // The name points into the buffer, so it is copied before the buffer goes. An id with no
    // entry, say 1001, gives "user 1001".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

bool canWrite(const QString& path, int mode, int* error) {
    // AT_EACCESS tests the effective user's rights, the ones that later opens will have, and not
    // the real user's. The error is set only on failure.
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0)
        return true;
    *error = errno;
    return false;
}

QString joined(const QStringList& names) {
    if (names.size() <= 1)
        return names.value(0);
    return QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + names.last();
}

// The folder itself when it exists, else the nearest folder above it that
// does (where the missing ones would be made); empty when none can be found.
QString nearestExisting(const QString& folder, bool* isFolder) {
    QString at = QDir::cleanPath(folder);
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) {
            *isFolder = S_ISDIR(st.st_mode);
            return at;
        }
        // At the root, path() returns what it was given, which ends the climb. From /home/a/x/y
        // with just /home/a there, the loop tries y, then x, and stops at /home/a.
        const QString up = QFileInfo(at).path();
        if (up == at)
            return {};
        at = up;
    }
}

Finding folderFinding(const QString& folder) {
    bool isFolder = false;
    const QString existing = nearestExisting(folder, &isFolder);
    if (existing.isEmpty())
        return {};
    if (!isFolder)
        return {Fault::NotAFile,
                QStringLiteral("%1 is a file, not a folder, so no account can be kept in %2: "
                               "give --account a file in a folder")
                    .arg(native(existing), native(folder))};
    int error = 0;
    // Making a file in a folder takes both write and search permission on it. For a missing folder
    // the test falls on the nearest one above, where mkdir would have to work.
    if (canWrite(existing, W_OK | X_OK, &error))
        return {};
    const QString where = existing == QDir::cleanPath(folder)
                              ? QStringLiteral("the folder %1").arg(native(existing))
                              : QStringLiteral("the folder %1, where %2 would be made,")
                                    .arg(native(existing), native(folder));
    if (error == EROFS)
        return {Fault::Unwritable,
                QStringLiteral("%1 is on a disk that is mounted read-only, and the account "
                               "writes its log beside its file: give --account a file on a disk "
                               "that can be written")
                    .arg(where)};
    return {Fault::Unwritable,
            QStringLiteral("%1 cannot be written by you, and the account writes its log beside "
                           "its file: make it yours and writable (chmod u+w %2), or give "
                           "--account a file in a folder of your own")
                .arg(where, native(existing))};
}

struct Present {
    QString path;
    struct stat st;
};

// The files of the account that are there.
std::vector<Present> presentFiles(const QString& path, const QStringList& sideSuffixes) {
    QStringList names{path};
    for (const QString& suffix : sideSuffixes)
        names << path + suffix;
    std::vector<Present> present;
    // stat follows symbolic links, so a link is judged by its target and a dangling one is left
    // out. The account file comes first, so within one test its fault is named before a side
    // file's.
    for (const QString& name : names) {
        Present file{name, {}};
        if (::stat(QFile::encodeName(name).constData(), &file.st) == 0)
            present.push_back(file);
    }
    return present;
}

} // namespace

Finding check(const QString& path, const QStringList& sideSuffixes) {
    const std::vector<Present> present = presentFiles(path, sideSuffixes);
    // Each rule runs over all the files before the next one starts, so the access test further
    // down sees just plain files of this user's.
    for (const Present& file : present) {
        if (S_ISDIR(file.st.st_mode) && file.path == path)
            return {Fault::NotAFile,
                    QStringLiteral("%1 is a folder, not an account file: give --account the name "
                                   "of a file, such as %2")
                        .arg(native(path), native(path + QStringLiteral("/paper-account.sqlite")))};
        if (!S_ISREG(file.st.st_mode))
            return {Fault::NotAFile,
                    QStringLiteral("%1 is not a plain file: move it out of the way, or give "
                                   "--account another file")
                        .arg(native(file.path))};
    }
    for (const Present& file : present) {
        // Ownership counts even when the mode bits would let this user in, so root too is refused
        // another user's account.
        if (file.st.st_uid != ::geteuid()) {
            const QString owner = userName(file.st.st_uid);
            return {Fault::NotYours,
                    QStringLiteral("%1 belongs to another user (%2): start the paper workstation "
                                   "as %2, or give it a file of your own with --account FILE")
                        .arg(native(file.path), owner)};
        }
    }
    for (const Present& file : present) {
        int error = 0;
        if (canWrite(file.path, R_OK | W_OK, &error))
            continue;
        if (error == EROFS)
            return {Fault::Unwritable,
                    QStringLiteral("%1 is on a disk that is mounted read-only: give --account a "
                                   "file on a disk that can be written")
                        .arg(native(file.path))};
        return {Fault::Unwritable, QStringLiteral("%1 cannot be read and written by you: run "
                                                  "chmod 600 %1, then start again")
                                       .arg(native(file.path))};
    }
    // The folder is judged even when all the files pass, and it is the only thing left to judge
    // when none exists yet.
    return folderFinding(QFileInfo(path).absolutePath());
}

Finding checkPrivate(const QString& path, const QStringList& sideSuffixes) {
    QStringList exposed;
    mode_t bits = 0;
    // The open bits of all exposed files are gathered and worded once: 0640 on the file and 0620
    // on its log give "readable and writable" for both.
    for (const Present& file : presentFiles(path, sideSuffixes)) {
        if (file.st.st_mode & kOthers) {
            exposed << native(file.path);
            bits |= file.st.st_mode & kOthers;
        }
    }
    if (exposed.isEmpty())
        return {};
    const bool read = bits & (S_IRGRP | S_IROTH);
    const bool write = bits & (S_IWGRP | S_IWOTH);
    const QString how = read && write ? QStringLiteral("readable and writable")
                        : read        ? QStringLiteral("readable")
                                      : QStringLiteral("writable");
    return {Fault::Exposed,
            QStringLiteral("%1 %2 %3 by other users: run chmod 600 %4, then start again")
                .arg(joined(exposed),
                     exposed.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"), how,
                     exposed.join(QLatin1Char(' ')))};
}

QString makeFolder(const QString& folder) {
    QStringList missing;
    for (QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());;) {
        if (QFileInfo::exists(at))
            break;
        // Prepending puts the outermost missing folder first, the order mkdir needs: for a/b/c
        // with just a there, the list is a/b, then a/b/c.
        missing.prepend(at);
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        at = up;
    }
    for (const QString& made : missing) {
        const QByteArray name = QFile::encodeName(made);
        // EEXIST is no failure, since another process may have made the folder after the climb
        // looked. Folders found by the climb are not in the list and keep their mode.
        if (::mkdir(name.constData(), kFolderMode) != 0 && errno != EEXIST) {
            const int error = errno;
            const QString sentence = sentenceForErrno(made, error);
            return sentence.isEmpty()
                       ? QStringLiteral("the folder %1 cannot be made (%2)")
                             .arg(native(made), QString::fromLocal8Bit(std::strerror(error)))
                       : sentence;
        }
        // The umask may have taken more than the group's and others' bits.
        ::chmod(name.constData(), kFolderMode);
    }
    return {};
}

QString createPrivateFile(const QString& path) {
    // O_EXCL makes the call fail when the name exists, so an existing file is neither opened nor
    // emptied. The mode keeps others out from the first moment; fchmod then sets it exactly, as
    // the umask can take bits away.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        const int error = errno;
        const QString sentence = sentenceForErrno(path, error);
        return sentence.isEmpty()
                   ? QStringLiteral("%1 cannot be made (%2)")
                         .arg(native(path), QString::fromLocal8Bit(std::strerror(error)))
                   : sentence;
    }
    ::fchmod(fd, kFileMode);
    ::close(fd);
    return {};
}

std::optional<qint64> lockHolder(const QString& path) {
    // Only asked when the lock is another's: closing this descriptor would
    // drop the locks this process itself holds on the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // F_GETLK takes no lock: it asks whether this one could be had and fills the struct with a
    // lock that stands in the way. A write lock conflicts with shared ones too, so a mere reader
    // is found.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockStart;
    lock.l_len = kLockBytes;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    // F_UNLCK means that nothing was in the way. A pid that is not positive names no process to
    // report.
    if (!asked || lock.l_type == F_UNLCK || lock.l_pid <= 0)
        return std::nullopt;
    return lock.l_pid;
}

QString sentenceForErrno(const QString& path, int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("there is no room left on the disk that holds %1: free some "
                              "space, then start again")
            .arg(native(path));
    case EROFS:
        return QStringLiteral("%1 is on a disk that is mounted read-only: give --account a file "
                              "on a disk that can be written")
            .arg(native(path));
    case EACCES:
    case EPERM:
        return QStringLiteral("%1 cannot be written by you: give --account a file in a folder "
                              "of your own")
            .arg(native(path));
    default:
        return {};
    }
}

QString sentenceFor(const QString& path, const QSqlError& error) {
    // The low byte of an extended SQLite code is its primary code: 778 is 10 + 3 * 256, and the
    // mask leaves 10, the I/O error case. Text that is no number gives 0 and so the empty default.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    switch (code) {
    case kSqliteFull:
        return sentenceForErrno(path, ENOSPC);
    case kSqliteBusy:
    case kSqliteLocked: {
        const auto holder = lockHolder(path);
        return QStringLiteral("%1 is in use by another paper workstation%2: stop that one "
                              "first, or give this one another file with --account FILE")
            .arg(native(path), holder ? QStringLiteral(" (process %1)").arg(*holder) : QString());
    }
    case kSqliteReadOnly:
    case kSqlitePerm:
    case kSqliteCantOpen: {
        // These codes say that opening or writing failed but not why, so the checks run again to
        // find the cause. When they find none, the sentence below falls back on SQLite's own text.
        if (const Finding finding = check(path, {QStringLiteral("-wal"), QStringLiteral("-shm")});
            finding.fault != Fault::None)
            return finding.message;
        return QStringLiteral("%1 cannot be opened for writing (%2): check that it and its "
                              "folder can be written, or give --account another file")
            .arg(native(path), error.databaseText());
    }
    case kSqliteIoError:
        return QStringLiteral("%1 could not be read or written: the disk reported an error (%2); "
                              "check the disk and its free space, then start again")
            .arg(native(path), error.databaseText());
    default:
        return {};
    }
}

} // namespace paper::account_access
