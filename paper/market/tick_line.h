#pragma once

// A quote tick encoded once and written under any subscriber's ticker id: the
// line is kept as the bytes before the ticker id and the bytes after it, so
// fanning one tick out to many subscribers costs a copy each, not an encode.

#include "workstation/protocol/protocol_codec.h"

#include <QByteArray>

namespace paper {

class TickLine {
public:
    // A PriceTick or SizeTick; its own tickerId does not matter.
    explicit TickLine(const workstation::protocol::Event& tick);

    void appendTo(QByteArray& out, qint32 tickerId) const;
    QByteArray lineFor(qint32 tickerId) const;
    qsizetype sizeFor(qint32 tickerId) const;

private:
    QByteArray m_head; // through `"tickerId":`
    QByteArray m_tail; // from the field after the ticker id through "\n"
};

} // namespace paper
