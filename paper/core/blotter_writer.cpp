#include "paper/core/blotter_writer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace paper {

namespace {

// write(2) with SIGPIPE held off for this thread: a reader gone is EPIPE
// here, not the end of the process. A SIGPIPE the write raised is taken off
// again before the mask is restored; one pending from elsewhere is left.
ssize_t writeQuietly(int fd, const char* data, size_t size) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);

    const ssize_t written = ::write(fd, data, size);
    const int error = errno;

    if (written < 0 && error == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec now = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

} // namespace

BlotterWriter::BlotterWriter(int fd, qsizetype capacity, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_capacity(capacity) {
    m_savedFlags = ::fcntl(fd, F_GETFL);
    if (m_savedFlags < 0) {
        m_closed = true;
        return;
    }
    if (!(m_savedFlags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, m_savedFlags | O_NONBLOCK) != 0)
        m_savedFlags = -1; // could not change it: nothing to set back
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    m_notifier->setEnabled(false);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &BlotterWriter::drain);
}

BlotterWriter::~BlotterWriter() {
    if (!m_closed)
        drain(); // what the reader takes at once; the rest goes with the process
    m_notifier.reset();
    if (m_savedFlags >= 0)
        ::fcntl(m_fd, F_SETFL, m_savedFlags);
}

QString BlotterWriter::dropNotice(qint64 lines) {
    return QStringLiteral("... %1 blotter lines dropped").arg(lines);
}

void BlotterWriter::drop() {
    m_dropping = true;
    ++m_unreported;
    ++m_dropped;
}

void BlotterWriter::append(const QByteArray& bytes) {
    // Compact now and then rather than moving the rest after every write.
    if (m_sent > 0 && m_sent >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_sent);
        m_sent = 0;
    }
    m_buffer.append(bytes);
}

void BlotterWriter::writeLine(const QString& line) {
    if (m_closed) {
        ++m_dropped;
        return;
    }
    QByteArray bytes = line.toUtf8();
    bytes.replace('\n', ' ').replace('\r', ' ');
    bytes.append('\n');

    // Once full, take nothing until half has drained, so a slow reader gets
    // a few long gaps with a notice each, not a notice between every line.
    if (m_dropping && pending() > m_capacity / 2) {
        drop();
        return;
    }
    m_dropping = false;
    QByteArray notice;
    if (m_unreported > 0)
        notice = dropNotice(m_unreported).toUtf8() + '\n';
    if (!fits(notice.size() + bytes.size())) {
        drop();
        return;
    }
    if (!notice.isEmpty()) {
        append(notice);
        m_unreported = 0;
    }
    const bool idle = pending() == 0;
    append(bytes);
    if (idle)
        drain();
}

void BlotterWriter::drain() {
    while (!m_closed) {
        if (pending() == 0) {
            m_buffer.clear();
            m_sent = 0;
            m_dropping = false;
            if (m_unreported == 0)
                break;
            // All caught up: say what is missing now, not at the next line.
            m_buffer = dropNotice(m_unreported).toUtf8() + '\n';
            m_unreported = 0;
        }
        const ssize_t written =
            writeQuietly(m_fd, m_buffer.constData() + m_sent, static_cast<size_t>(pending()));
        if (written > 0) {
            m_sent += written;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_notifier->setEnabled(true);
            return;
        } else {
            // The reader went away, or the descriptor failed: the stream ends.
            m_closed = true;
            m_dropped += m_unreported;
            m_unreported = 0;
            m_buffer.clear();
            m_sent = 0;
        }
    }
    if (m_notifier)
        m_notifier->setEnabled(false);
}

} // namespace paper
