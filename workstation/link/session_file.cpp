#include "workstation/link/session_file.h"

#include "workstation/link/link_session.h"
#include "workstation/protocol/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workstation {

namespace {

// How many instances of one program may hold sessions at one address at once.
constexpr int kSlots = 64;
// A session file is one short line; anything longer is not one.
constexpr qint64 kMostBytes = 128;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR; // 0600

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString errorText(int code) {
    return qt_error_string(code);
}

// A name as a file name holds it: letters, digits and . - _ : as they are,
// anything else as %XX of its UTF-8 bytes, so that no name reaches outside
// its folder and no two names meet.
QString fileSafe(const QString& name) {
    if (name == u"." || name == u"..")
        return QString(name).replace(u'.', QStringLiteral("%2E"));
    QString safe;
    for (const char byte : name.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
        if (plain)
            safe += QLatin1Char(static_cast<char>(c));
        else
            safe += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return safe;
}

// The session the file holds, or empty when it holds none.
QString readSession(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(kMostBytes + 1);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    const QString text = QString::fromLatin1(bytes);
    return isSessionName(text) ? text : QString();
}

// The venue kept beside the session file, or empty.
QString readVenue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.read(kMostBytes + 1)).trimmed();
    if (text == u"paper" || text.startsWith(u"live"))
        return text;
    return {};
}

QString venuePath(const QString& sessionPath) {
    return sessionPath + QStringLiteral(".venue");
}

} // namespace

QString configFolderFor(const QString& xdgConfigHome, const QString& home) {
    if (!xdgConfigHome.isEmpty() && QDir::isAbsolutePath(xdgConfigHome))
        return QDir::cleanPath(xdgConfigHome);
    return QDir::cleanPath(home + QStringLiteral("/.config"));
}

QString defaultConfigFolder() {
    return configFolderFor(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString sessionFileName(const QString& host, quint16 port) {
    QString name = host.toLower();
    if (name.isEmpty() || name == u"localhost")
        name = QStringLiteral("127.0.0.1");
    // One pass: the safe name may hold "%2F", which a second arg() would take.
    return QStringLiteral("%1_%2").arg(fileSafe(name), QString::number(port));
}

QString sessionsFolder(const QString& configFolder, const QString& program) {
    const QString name = program.isEmpty() ? QStringLiteral("workstation-link") : program;
    return QDir::cleanPath(configFolder + u'/' + fileSafe(name) + QStringLiteral("/sessions"));
}

SessionFile::SessionFile(const QString& configFolder, const QString& program, const QString& host,
                         quint16 port)
    : m_address(sessionFileName(host, port)) {
    const QString folder =
        sessionsFolder(configFolder.isEmpty() ? defaultConfigFolder() : configFolder, program);
    if (claim(folder) && takeOrMakeSession()) {
        m_venue = readVenue(venuePath(m_path));
        return;
    }
    release();
    m_session = newSessionName();
    m_problem = QStringLiteral("session for this run only: %1; a restart will not resume it")
                    .arg(m_problem);
}

SessionFile::~SessionFile() {
    release();
}

bool SessionFile::claim(const QString& folder) {
    if (!private_file::makeFolder(folder, &m_problem))
        return false;
    for (int slot = 1; slot <= kSlots; ++slot) {
        const QString path =
            folder + u'/' + m_address + (slot == 1 ? QString() : QStringLiteral("-%1").arg(slot));
        const QString lockPath = path + QStringLiteral(".lock");
        // Close on exec: a program the holder starts must not keep its session held.
        const int fd =
            ::open(native(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            m_problem = QStringLiteral("%1 cannot be written (%2)").arg(lockPath, errorText(errno));
            return false;
        }
        ::fchmod(fd, kFileMode);
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            m_lockFd = fd;
            m_path = path;
            return true;
        }
        const int code = errno;
        ::close(fd);
        if (code != EWOULDBLOCK) {
            m_problem = QStringLiteral("%1 cannot be locked (%2)").arg(lockPath, errorText(code));
            return false;
        }
    }
    m_problem = QStringLiteral("all %1 session files for %2 in %3 are in use")
                    .arg(kSlots)
                    .arg(m_address, folder);
    return false;
}

bool SessionFile::takeOrMakeSession() {
    m_session = readSession(m_path);
    if (!m_session.isEmpty()) {
        private_file::keepToOwner(m_path);
        return true;
    }
    m_session = newSessionName();
    return private_file::writeAtomically(m_path, m_session.toLatin1() + '\n', &m_problem);
}

void SessionFile::keepVenue(const QString& venue) {
    if (venue == m_venue)
        return;
    m_venue = venue;
    if (!kept())
        return;
    // A venue not kept only costs the next run its word about a change.
    QString ignored;
    private_file::writeAtomically(venuePath(m_path), venue.left(kMostBytes / 4).toUtf8() + '\n',
                                  &ignored);
}

void SessionFile::release() {
    if (m_lockFd >= 0)
        ::close(m_lockFd); // drops the flock
    m_lockFd = -1;
    m_path.clear();
}

} // namespace workstation
