/*
 * Encodes an event once with ticker id 0 and cuts the line around that id, so that appendTo can
 * put another id between the two halves. An event whose line has no ticker id is kept whole in
 * m_head, and the empty m_tail marks that case.
 */
#include "paper/market/tick_line.h"

#include <charconv>
#include <variant>

namespace protocol = workstation::protocol;

namespace paper {

namespace {

constexpr char kTickerKey[] = "\"tickerId\":";

// The longest qint32, -2147483648, takes 11 characters. to_chars writes no terminator, so the size
// travels with the text.
struct Digits {
    char text[12];
    qsizetype size;
};

Digits digitsOf(qint32 value) {
    Digits digits{};
    const auto result = std::to_chars(digits.text, digits.text + sizeof digits.text, value);
    digits.size = static_cast<qsizetype>(result.ptr - digits.text);
    return digits;
}

} // namespace

TickLine::TickLine(const protocol::Event& tick) {
    protocol::Event zero = tick;
    std::visit(
        [](auto& e) {
            if constexpr (requires { e.tickerId; })
                e.tickerId = 0;
        },
        zero);
    // With the id zeroed, its value is known to be one character, which the cut below relies on.
    const QByteArray line = protocol::encode(zero);
    const qsizetype key = line.indexOf(kTickerKey);
    if (key < 0) {
        // Not a tick: written as it is, whatever the ticker id.
        m_head = line;
        return;
    }
    // sizeof counts the literal's terminator, hence the -1.
    const qsizetype value = key + static_cast<qsizetype>(sizeof kTickerKey) - 1;
    m_head = line.left(value);
    m_tail = line.mid(value + 1); // past the single "0"
}

void TickLine::appendTo(QByteArray& out, qint32 tickerId) const {
    out.append(m_head);
    if (m_tail.isEmpty())
        return;
    const Digits digits = digitsOf(tickerId);
    out.append(digits.text, digits.size);
    out.append(m_tail);
}

QByteArray TickLine::lineFor(qint32 tickerId) const {
    QByteArray line;
    line.reserve(sizeFor(tickerId));
    appendTo(line, tickerId);
    return line;
}

// Must add up the same pieces appendTo writes, since lineFor reserves by it.
qsizetype TickLine::sizeFor(qint32 tickerId) const {
    return m_head.size() + (m_tail.isEmpty() ? 0 : digitsOf(tickerId).size + m_tail.size());
}

} // namespace paper
