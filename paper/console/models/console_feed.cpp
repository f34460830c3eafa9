/*
 * Passes what the market tells its observer on as Qt signals, registered from construction to
 * destruction, so the market must outlive it; only fills are reshaped on the way, into timed and
 * numbered records.
 */
#include "paper/console/models/console_feed.h"

namespace paper::console {

ConsoleFeed::ConsoleFeed(PaperMarket& market, Clock clock, QObject* parent)
    : QObject(parent)
    , m_market(market)
    , m_clock(std::move(clock)) {
    m_market.setObserver(this);
}

ConsoleFeed::~ConsoleFeed() {
    // Without this the market would go on calling an object that is gone.
    m_market.setObserver(nullptr);
}

paper::FillRecord ConsoleFeed::recordOf(const FillView& fill, qint64 atMs) {
    paper::FillRecord record;
    record.atMs = atMs;
    record.session = QString::number(fill.session);
    record.client = fill.client;
    record.orderId = fill.orderId;
    record.action = fill.action;
    record.symbol = fill.symbol;
    record.secType = fill.secType;
    record.month = fill.expiry;
    record.ticksPerPoint = fill.ticksPerPoint;
    record.priceTicks = fill.priceTicks;
    record.quantity = fill.quantity;
    record.feeMicros = fill.feeMicros;
    return record;
}

void ConsoleFeed::orderWorking(const WorkingOrderView& order) {
    Q_EMIT working(order);
}

void ConsoleFeed::orderFilled(const FillView& fill) {
    paper::FillRecord record = recordOf(fill, m_clock ? m_clock() : 0);
    // recordOf() leaves the sequence unset. This one starts at 1 with each feed, so it is not the
    // account's own number.
    record.sequence = ++m_fills;
    Q_EMIT filled(record, fill.exchange);
}

void ConsoleFeed::orderEnded(quint64 sequence) {
    Q_EMIT ended(sequence);
}

void ConsoleFeed::sessionClient(SessionId session, const QString& client) {
    Q_EMIT clientNamed(session, client);
}

} // namespace paper::console
