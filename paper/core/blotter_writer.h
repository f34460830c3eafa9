#pragma once

// Writes the blotter, one line at a time, to a file descriptor (standard
// output) without ever blocking the server: lines go into a bounded buffer
// that a QSocketNotifier drains into the non-blocking descriptor as the
// reader takes them. When the reader falls behind so far that the buffer is
// full, lines are dropped (whole, never cut) until it has drained to half,
// and the stream itself then says how many: "... 1234 blotter lines dropped",
// at the place they are missing from. The account, not the blotter, is the
// record that matters.
//
// A reader that goes away ends the stream quietly: the write's SIGPIPE is
// held off and swallowed, so it cannot stop the process, and later lines
// are discarded.
//
// The descriptor's flags are set back as they were when the writer goes:
// standard output is often shared with the shell that started the process.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>

namespace paper {

class BlotterWriter : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kDefaultCapacity = 1024 * 1024;

    explicit BlotterWriter(int fd, qsizetype capacity = kDefaultCapacity,
                           QObject* parent = nullptr);
    ~BlotterWriter() override;
    BlotterWriter(const BlotterWriter&) = delete;
    BlotterWriter& operator=(const BlotterWriter&) = delete;

    // Queues one line and writes what the descriptor takes now. A line break
    // inside the text becomes a space: one call, one line.
    void writeLine(const QString& line);

    // Bytes waiting for the reader.
    qsizetype pending() const { return m_buffer.size() - m_sent; }
    // Lines dropped since the last notice went into the stream.
    qint64 unreportedDrops() const { return m_unreported; }
    // Lines dropped in all, reported or not.
    qint64 droppedLines() const { return m_dropped; }
    // The reader went away or the descriptor failed: nothing more is written.
    bool isClosed() const { return m_closed; }

    static QString dropNotice(qint64 lines);

private:
    bool fits(qsizetype bytes) const { return pending() + bytes <= m_capacity; }
    void drop();
    void append(const QByteArray& bytes);
    // Writes until the descriptor would block, the buffer is empty or the
    // stream ends; listens for room again when it would block.
    void drain();

    int m_fd = -1;
    int m_savedFlags = -1; // the descriptor's flags before, to set back
    qsizetype m_capacity = 0;
    QByteArray m_buffer;
    qsizetype m_sent = 0; // bytes at the front of m_buffer already written
    bool m_dropping = false;
    bool m_closed = false;
    qint64 m_unreported = 0;
    qint64 m_dropped = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace paper
