/*
 * Keeps a picture of positions, changed by each event and pruned when a snapshot ends, and beside
 * it the ids of exits sent but not yet part of a reported closing figure. A verdict joins the two:
 * reported closing orders plus uncounted exits are weighed against twice the position's size.
 * Until a first snapshot has ended the verdict stays NotKnown, whatever the picture already holds.
 */
#include "position_book.h"

#include <algorithm>
#include <cstdlib>

namespace orderdesk {

void PositionBook::beginSnapshot() {
    m_reported.clear();
}

void PositionBook::takePosition(const Instrument& instrument, qint32 position, double avgCost,
                                qint32 closing) {
    m_reported.insert(instrument);
    // Erasing on zero keeps the rule that no stored Holding has position 0.
    if (position == 0)
        m_picture.erase(instrument);
    else
        m_picture[instrument] = {position, avgCost, closing};
    // Its closing figure now includes every exit sent before it.
    std::erase_if(m_uncounted, [&](const auto& sent) { return sent.second == instrument; });
}

void PositionBook::endSnapshot() {
    // Absence from the snapshot means flat, so this must run before the reported set is cleared.
    std::erase_if(m_picture, [&](const auto& held) { return !m_reported.contains(held.first); });
    m_reported.clear();
    m_known = true;
}

void PositionBook::exitsSent(const Instrument& instrument, const QList<qint32>& orderIds) {
    for (qint32 id : orderIds)
        m_uncounted[id] = instrument;
}

void PositionBook::orderGone(qint32 orderId) {
    m_uncounted.erase(orderId);
}

std::optional<PositionBook::Holding> PositionBook::holding(const Instrument& instrument) const {
    if (const auto found = m_picture.find(instrument); found != m_picture.end())
        return found->second;
    return std::nullopt;
}

qint32 PositionBook::uncounted(const Instrument& instrument) const {
    return qint32(std::count_if(m_uncounted.begin(), m_uncounted.end(),
                                [&](const auto& sent) { return sent.second == instrument; }));
}

PositionBook::Verdict PositionBook::check(const Instrument& instrument, Side side) const {
    Verdict verdict;
    if (!m_known)
        return verdict;
    const auto onSide = [side](qint32 position) {
        return side == Side::Long ? position > 0 : position < 0;
    };
    const std::optional<Holding> held = holding(instrument);
    if (!held || !onSide(held->position)) {
        verdict.kind = Verdict::Kind::NoPosition;
        for (const auto& [other, holding] : m_picture)
            if (other.symbol == instrument.symbol && other.secType == instrument.secType &&
                other.expiry != instrument.expiry && onSide(holding.position))
                verdict.otherMonths << other.expiry;
        return verdict;
    }
    verdict.position = held->position;
    verdict.covering = held->closing + uncounted(instrument);
    // A position of -3 takes six exits: closing 4 plus 1 uncounted is Allowed, one more makes it
    // Covered. Widening to 64 bits keeps both the absolute value and the doubling from
    // overflowing.
    verdict.kind = qint64(verdict.covering) >= 2 * std::abs(qint64(held->position))
                       ? Verdict::Kind::Covered
                       : Verdict::Kind::Allowed;
    return verdict;
}

} // namespace orderdesk
