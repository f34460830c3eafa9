#pragma once

#include <QString>
#include <QtGlobal>

namespace workstation {

// Where a program keeps its configuration: xdgConfigHome, or home/.config when
// that is empty or not an absolute path (a relative one means nothing here).
QString configFolderFor(const QString& xdgConfigHome, const QString& home);
// The same from this process's environment ($XDG_CONFIG_HOME, $HOME).
QString defaultConfigFolder();

// The address as its session file names it, "HOST_PORT": "", "localhost" and
// "127.0.0.1" are one host ("127.0.0.1_7496"); a host name is lower-cased, and
// a character a file name should not hold is written %XX.
QString sessionFileName(const QString& host, quint16 port);

// CONFIG/PROGRAM/sessions, the program's name kept to what a folder name holds.
QString sessionsFolder(const QString& configFolder, const QString& program);

// The session a program uses at one workstation address, kept across its runs
// in CONFIG/PROGRAM/sessions/HOST_PORT, so that a program started again resumes
// its session (its catch-up, its ids, its working orders).
//
// Claiming takes the first file of HOST_PORT, HOST_PORT-2, HOST_PORT-3, ...
// that no other object holds, in this process or another, so a second
// instance of the program never takes the first one's session over. The hold
// is an flock on HOST_PORT.lock beside the file: the kernel drops it when the
// holder goes, even by SIGKILL, so a dead program's session is free for the
// next run at once, and a running one's is never judged stale by its age. The
// lock files stay: removing one while another process opens it would let two
// hold the same session.
//
// The file holds the session (16 to 64 characters from A-Z a-z 0-9 - _, one
// newline after it allowed). When it does not exist or holds anything else,
// a new session is drawn and written atomically (a temporary file renamed).
// The folders it makes are 0700, the files 0600, whatever the umask.
//
// When the folder cannot be written (a read-only home), the session is drawn
// for this run only and problem() says so, for the link's status.
class SessionFile {
public:
    // configFolder empty: defaultConfigFolder().
    SessionFile(const QString& configFolder, const QString& program, const QString& host,
                quint16 port);
    // Releases the file for the next run.
    ~SessionFile();
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;

    // Always a valid session name; never shown.
    const QString& session() const { return m_session; }
    // sessionFileName(host, port): the address the claim is for.
    const QString& address() const { return m_address; }
    // The file held, or empty when the session lasts this run only.
    const QString& path() const { return m_path; }
    bool kept() const { return !m_path.isEmpty(); }
    // Empty when kept; otherwise why the session lasts this run only.
    const QString& problem() const { return m_problem; }

    // The venue the link last saw at this address ("paper", or "live" then a
    // space and the counterparty's name), kept in HOST_PORT.venue beside the
    // session so a later run can say the venue changed. Empty when none was
    // kept. keepVenue writes it when the session is kept, and remembers it
    // for this object either way.
    const QString& lastVenue() const { return m_venue; }
    void keepVenue(const QString& venue);

private:
    bool claim(const QString& folder);
    bool takeOrMakeSession();
    void release();

    QString m_address;
    QString m_session;
    QString m_path;
    QString m_problem;
    QString m_venue;
    int m_lockFd = -1;
};

} // namespace workstation
