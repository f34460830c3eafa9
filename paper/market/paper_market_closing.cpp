// The paper market's closing orders and its positions feed: what a closing
// order may fill, when it is refused or cancelled, and the position events
// sent to the connections that asked for them.

#include "paper/market/paper_market.h"

#include <algorithm>

namespace protocol = workstation::protocol;

namespace paper {

// Keeps closing orders from growing or reversing a position, and feeds position changes to
// clients. A closing order is judged by the signed net position: closingRefusal gives the reason
// to turn one down, closable limits how much may fill, and checkClosing cancels those with nothing
// left to reduce. The feed starts with a full snapshot in sendPositions and goes on with the
// changes publishPositions takes from the book.
QString PaperMarket::contractText(const paper::PositionBook::Key& position) {
    const auto& [symbol, secType, month] = position;
    return month.isEmpty() ? symbol : QStringLiteral("%1 %2").arg(symbol, month);
}

QString PaperMarket::positionText(qint64 net) {
    if (net == 0)
        return QStringLiteral("flat");
    return net > 0 ? QStringLiteral("long %1").arg(net) : QStringLiteral("short %1").arg(-net);
}

// Example: long 5, and a closing SELL of 8 with 2 filled. The room is 5 and 6 are left, so 5 may
// fill. A BUY there has room -5 and gets 0.
qint32 PaperMarket::closable(const WorkingOrder& order) const {
    const qint64 net = m_book.net(order.position);
    const qint64 room = order.side == Side::Sell ? net : -net;
    // What has filled at another venue has moved the position already.
    const qint32 left = order.quantity - order.filled;
    return room <= 0 ? 0 : static_cast<qint32>(std::min<qint64>(room, left));
}

QString PaperMarket::closingRefusal(const paper::PositionBook::Key& position, Side side) const {
    const qint64 net = m_book.net(position);
    if (net == 0)
        return QStringLiteral("a closing order needs a position to reduce, and %1 is flat")
            .arg(contractText(position));
    // SELL reduces a long position and BUY a short one; an empty string means accepted. Size is
    // not tested here, as closable caps it.
    if ((side == Side::Sell) == (net > 0))
        return QString();
    return QStringLiteral("the position in %1 is %2: a closing %3 would grow it")
        .arg(contractText(position), positionText(net),
             side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL"));
}

void PaperMarket::cancelClosing(quint64 seq, MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    const WorkingOrder& order = found->second;
    const qint64 net = m_book.net(order.position);
    // Built before the cancel, because it reads the order that the cancel takes away.
    const QString why =
        net == 0
            ? QStringLiteral("the position in %1 is flat: nothing is left to close")
                  .arg(contractText(order.position))
            : QStringLiteral("the position in %1 is now %2: a closing %3 would grow it")
                  .arg(contractText(order.position), positionText(net),
                       order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL"));
    cancel(seq, why, out, terms::error::kClosingCancelled);
}

void PaperMarket::checkClosing(const paper::PositionBook::Key& position, MarketOutput& out) {
    // Cancelling changes the set: go through a copy.
    const std::set<quint64> orders = m_book.closingOrders(position);
    for (const quint64 seq : orders) {
        // Looked up anew each time, since one cancel may take other orders with it. An order
        // larger than the position stays as long as part of it can still close.
        const auto found = m_working.find(seq);
        if (found != m_working.end() && closable(found->second) == 0)
            cancelClosing(seq, out);
    }
}

void PaperMarket::sendPositions(ClientId id, Client& client, MarketOutput& out) {
    const std::vector<protocol::Position> now = m_book.snapshot();
    for (const protocol::Position& position : now)
        send(id, position, out);
    send(id, protocol::PositionEnd{}, out);
    // Set after the snapshot and its end marker, so this client gets changes only once it has the
    // full picture.
    client.positions = true;
    out.blotter << QStringLiteral("client %1 reqPositions: %2 position(s)").arg(id).arg(now.size());
}

void PaperMarket::publishPositions(MarketOutput& out) {
    // Taken even when no client listens, so old changes do not pile up for a later subscriber,
    // whose snapshot covers them.
    const std::vector<protocol::Position> changes = m_book.takeChanges();
    if (changes.empty())
        return;
    for (const auto& [id, client] : m_clients) {
        if (!client.positions)
            continue;
        for (const protocol::Position& position : changes)
            send(id, position, out);
    }
}

} // namespace paper
