#pragma once

// Splits the byte stream of a connection into protocol lines.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace workstation::protocol {

// A line longer than this (without its ending) is a protocol error that
// closes the connection.
constexpr qsizetype kMaxLineBytes = 65536;

// Bytes arrive in any chunks; complete lines come out in order. A line over
// kMaxLineBytes sets overflowed(), after which nothing more comes out: the
// owner reports it and closes the connection. overflowed() is true from the
// append that brought the long line; complete lines that arrived before it
// still come out of nextLine(), so drain first, then check. Each byte is
// scanned once on append and once when handed out.
class LineBuffer {
public:
    void append(QByteArrayView bytes);
    // The next complete line without its ending, or nothing.
    std::optional<QByteArray> nextLine();
    bool overflowed() const { return m_overflowed; }
    void clear();

private:
    void overflowAt(qsizetype lineStart);

    QByteArray m_buffer;
    qsizetype m_lineStart = 0; // the next line to hand out
    qsizetype m_scanFrom = 0;  // the unfinished line: every line before it is complete
    bool m_overflowed = false;
};

} // namespace workstation::protocol
