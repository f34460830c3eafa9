/*
 * Creates folders and files with owner-only permissions and replaces file contents in one step.
 * The functions share no state and call POSIX directly, so permissions can be set exactly instead
 * of being left to the umask. makeFolder() and writeAtomically() report failure through *error,
 * which must point to a string.
 */
#include "workstation/protocol/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workstation::private_file {

namespace {

constexpr mode_t kFolderMode = S_IRWXU;         // 0700
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR; // 0600

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool isFolder(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool makeFolder(const QString& folder, QString* error, bool tighten) {
    const QString clean = QDir::cleanPath(folder);
    const QStringList parts = clean.split(u'/');
    QString at;
    // Goes down from the top: "/a/b" splits into "", "a" and "b", so "/a" is made before "/a/b".
    for (qsizetype i = 0; i < parts.size(); ++i) {
        at += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (at.isEmpty())
            continue; // the root of an absolute path
        const QByteArray path = native(at);
        if (::mkdir(path.constData(), kFolderMode) == 0) {
            ::chmod(path.constData(), kFolderMode);
            continue;
        }
        // Saved at once, because the stat() in isFolder() can overwrite errno. A folder that
        // already exists also lands here and is accepted.
        const int code = errno;
        if (!isFolder(path)) {
            *error = QStringLiteral("%1 cannot be made (%2)").arg(at, qt_error_string(code));
            return false;
        }
    }
    if (!tighten)
        return true;
    struct stat st {};
    const QByteArray path = native(clean);
    // Mode 0755 has the extra bits 055 and becomes 0700; 0500 has none and is left alone.
    if (::stat(path.constData(), &st) == 0 && (st.st_mode & 07777 & ~kFolderMode) != 0)
        ::chmod(path.constData(), st.st_mode & kFolderMode);
    return true;
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // The temporary file sits in the same folder because rename() cannot cross file systems.
    // mkostemp() replaces the six X's in this buffer with the name it chose.
    QByteArray temporary = native(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1 cannot be written (%2)").arg(path, qt_error_string(errno));
        return false;
    }
    bool written = ::fchmod(fd, kFileMode) == 0;
    // write() may take only part of the bytes, so the loop goes on from done; a call interrupted
    // by a signal is tried again.
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    written = written && ::fsync(fd) == 0;
    // Kept for the error text, since close() may change errno.
    const int writeError = errno;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.constData(), native(path).constData()) != 0) {
        const int code = written ? errno : writeError;
        ::unlink(temporary.constData());
        *error = QStringLiteral("%1 cannot be written (%2)").arg(path, qt_error_string(code));
        return false;
    }
    // The rename lasts across a power cut only once the folder is on disk.
    const int folder = ::open(native(QFileInfo(path).path()).constData(), O_RDONLY | O_CLOEXEC);
    // The new content is already in place here, so a folder that cannot be opened does not turn
    // the result into a failure.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void keepToOwner(const QString& path) {
    const QByteArray name = native(path);
    struct stat st {};
    // 0644 becomes 0600, while 0400 has nothing to remove and is not touched.
    if (::stat(name.constData(), &st) == 0 && (st.st_mode & 07777 & ~kFileMode) != 0)
        ::chmod(name.constData(), st.st_mode & kFileMode);
}

} // namespace workstation::private_file
