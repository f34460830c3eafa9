#include "workstation/protocol/line_buffer.h"

#include <cstring>

namespace workstation::protocol {

void LineBuffer::append(QByteArrayView bytes) {
    if (m_overflowed || bytes.isEmpty())
        return;
    // Drop lines already handed out once they are at least half the buffer,
    // so each byte is moved a bounded number of times.
    if (m_lineStart > 0 && m_lineStart * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_lineStart);
        m_scanFrom -= m_lineStart;
        m_lineStart = 0;
    }
    qsizetype pos = m_buffer.size();
    m_buffer.append(bytes);
    const char* const data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    // Only the new bytes are scanned: m_scanFrom is where the unfinished line starts.
    while (pos < size) {
        const void* found = std::memchr(data + pos, '\n', static_cast<std::size_t>(size - pos));
        if (!found)
            break;
        const qsizetype end = static_cast<const char*>(found) - data;
        qsizetype length = end - m_scanFrom;
        if (length > 0 && data[end - 1] == '\r')
            --length;
        if (length > kMaxLineBytes) {
            overflowAt(m_scanFrom);
            return;
        }
        m_scanFrom = end + 1;
        pos = end + 1;
    }
    // The unfinished line is already too long, counting a "\r" that may be
    // waiting for its "\n".
    const qsizetype tail = size - m_scanFrom;
    if (tail > kMaxLineBytes + 1 || (tail == kMaxLineBytes + 1 && data[size - 1] != '\r'))
        overflowAt(m_scanFrom);
}

void LineBuffer::overflowAt(qsizetype lineStart) {
    // The lines before the long one still come out; it and anything after it never do.
    m_overflowed = true;
    m_buffer.truncate(lineStart);
    m_scanFrom = lineStart;
}

std::optional<QByteArray> LineBuffer::nextLine() {
    if (m_lineStart >= m_scanFrom)
        return std::nullopt;
    const char* const data = m_buffer.constData();
    const void* found =
        std::memchr(data + m_lineStart, '\n', static_cast<std::size_t>(m_scanFrom - m_lineStart));
    const qsizetype end = static_cast<const char*>(found) - data;
    qsizetype length = end - m_lineStart;
    if (length > 0 && data[end - 1] == '\r')
        --length;
    QByteArray line(data + m_lineStart, length);
    m_lineStart = end + 1;
    if (m_lineStart == m_buffer.size()) {
        m_buffer.truncate(0); // keeps its capacity for the next chunk
        m_lineStart = 0;
        m_scanFrom = 0;
    }
    return line;
}

void LineBuffer::clear() {
    m_buffer.clear();
    m_lineStart = 0;
    m_scanFrom = 0;
    m_overflowed = false;
}

} // namespace workstation::protocol
