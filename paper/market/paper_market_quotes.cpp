// The paper market's instruments and their quotes, and each connection's
// subscriptions to them.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"
#include "paper/market/paper_market_text.h"
#include "terms/wire.h"

namespace protocol = workstation::protocol;

namespace paper {

using paper::bookSize;
using paper::printable;
using paper::stableHash;
using paper::tradeSize;

// Keeps the market's instruments, gives each a starting quote made from its symbol, and links them
// to the tickers clients subscribe. instrument() finds, creates or wakes an instrument within the
// live limit; subscribe and the order intake then hold it through a subscriber or a working order.
// When the last of these goes, noteIfIdle moves it to the idle list, from which it can be woken,
// or dropped by forgetIdleInstruments. Code that fetches an instrument must therefore either hold
// it or call noteIfIdle.
Quote PaperMarket::startQuote(const QString& symbol, const QString& secType, qint64 ticksPerPoint) {
    // Level, offset and sizes are all cut from this one hash, using different shifts, so an
    // instrument that was forgotten and made again starts from the same quote for the same tick
    // size.
    const quint64 hash = stableHash(symbol);
    const bool future = secType == terms::kFuture;
    Quote quote;
    if (future) {
        // Without a listed tick size a future gets 4 ticks per point.
        quote.ticksPerPoint = ticksPerPoint > 0 ? ticksPerPoint : 4;
        // Gives 100 to 5000 points, both included, for a future without a level of its own below.
        qint64 points = 100 + static_cast<qint64>(hash % 4901);
        if (symbol == QLatin1String("ES"))
            points = 5000;
        else if (symbol == QLatin1String("NQ"))
            points = 18000;
        // Within five points of its level, whatever the tick.
        const qint64 spread = 10 * quote.ticksPerPoint + 1;
        // At 4 ticks per point the spread is 41: the remainder runs from 0 to 40, and taking off
        // 20 leaves -20 to +20 ticks, five points either way. For ES that is a bid of 19980 to
        // 20020 ticks.
        quote.bidTicks = points * quote.ticksPerPoint +
                         static_cast<qint64>((hash >> 20) % static_cast<quint64>(spread)) -
                         spread / 2;
    } else {
        // Anything but a future is priced in hundredths: 10 to 500 whole points plus 0 to 99
        // ticks, so bids run from 10.00 to 500.99.
        quote.ticksPerPoint = 100;
        quote.bidTicks =
            (10 + static_cast<qint64>(hash % 491)) * 100 + static_cast<qint64>((hash >> 12) % 100);
    }
    quote.askTicks = quote.bidTicks + 1;
    quote.lastTicks = quote.bidTicks;
    quote.bidSize = bookSize(future, static_cast<quint32>(hash >> 8));
    quote.askSize = bookSize(future, static_cast<quint32>(hash >> 16));
    quote.lastSize = tradeSize(future, static_cast<quint32>(hash >> 24));
    return quote;
}

// Only looks: it creates and wakes nothing, and an idle instrument still gives its last quote.
std::optional<Quote> PaperMarket::quote(const QString& symbol, const QString& secType) const {
    const auto found = m_instruments.find(Key{symbol, secType});
    if (found == m_instruments.end())
        return std::nullopt;
    return found->second.quote;
}

// Each idle instrument has exactly one entry in m_idle and stays in m_instruments, so the
// difference is the live ones: 12 known with 5 idle makes 7. Changing one map without the other
// would bend the limit.
int PaperMarket::liveInstruments() const {
    return static_cast<int>(m_instruments.size() - m_idle.size());
}

// Returns null only when a new or idle instrument would pass the live limit; one that is already
// live is returned even at the limit. The tick size counts only on creation, and a known
// instrument keeps the one it has.
PaperMarket::Instrument* PaperMarket::instrument(const QString& symbol, const QString& secType,
                                                 qint64 ticksPerPoint) {
    const Key key{symbol, secType};
    auto found = m_instruments.find(key);
    const bool waking = found == m_instruments.end() || found->second.idleSince != 0;
    if (waking && liveInstruments() >= m_limits.instruments)
        return nullptr;
    if (found == m_instruments.end()) {
        found = m_instruments.emplace(key, Instrument{}).first;
        Instrument& inst = found->second;
        inst.symbol = symbol;
        inst.secType = secType;
        inst.quote = startQuote(symbol, secType, ticksPerPoint);
    } else if (found->second.idleSince != 0) {
        // The idle entry and the stamp go together. If the entry stayed, forgetIdleInstruments
        // could erase an instrument that subscriptions and orders point to.
        m_idle.erase(found->second.idleSince);
        found->second.idleSince = 0;
    }
    return &found->second;
}

// May be called after any change that could have freed the instrument: it does nothing while a
// subscriber or a working order remains, or when it is idle already. It erases nothing itself, so
// the caller's reference stays good.
void PaperMarket::noteIfIdle(Instrument& inst) {
    if (inst.idleSince != 0 || !inst.subscribers.empty() || inst.working != 0)
        return;
    // The venue stops sending quotes, so the last one will age. Clearing venueQuoted keeps it from
    // the next subscriber until the venue has quoted again.
    if (m_venue && inst.watched) {
        m_venue->unwatch(*inst.watched);
        inst.watched.reset();
        inst.venueQuoted = false;
    }
    // A rising counter and not a time; 0 is kept to mean that the instrument is live.
    inst.idleSince = ++m_idleClock;
    m_idle.emplace(inst.idleSince, Key{inst.symbol, inst.secType});
}

void PaperMarket::forgetIdleInstruments() {
    while (m_idle.size() > static_cast<size_t>(paper::kMaxIdleInstruments)) {
        // The instrument goes first because its key is read from the idle entry, which the next
        // line removes.
        m_instruments.erase(m_idle.begin()->second);
        m_idle.erase(m_idle.begin());
    }
}

// ---- Subscriptions ----

void PaperMarket::subscribe(ClientId id, Client& client, const protocol::SubscribeQuotes& call,
                            MarketOutput& out) {
    // A ticker id already in use is replaced, not refused. The old subscription ends even when the
    // new contract turns out to be unusable, so the client never goes on getting the old
    // instrument's ticks under that id.
    const bool replacing = client.subscriptions.contains(call.tickerId);
    QString missing;
    if (call.symbol.isEmpty())
        missing = QStringLiteral("an empty symbol");
    else if (call.secType.isEmpty())
        missing = QStringLiteral("an empty secType");
    else if (call.exchange.isEmpty())
        missing = QStringLiteral("an empty exchange");
    else if (call.symbol.size() > paper::kMaxContractFieldLength ||
             call.secType.size() > paper::kMaxContractFieldLength)
        missing = QStringLiteral("a symbol or secType over %1 characters")
                      .arg(paper::kMaxContractFieldLength);
    const auto endReplaced = [&](const QString& why) {
        if (!replacing)
            return;
        endSubscription(id, client, call.tickerId);
        out.blotter
            << QStringLiteral("client %1 ticker %2 ended: %3").arg(id).arg(call.tickerId).arg(why);
    };
    if (!missing.isEmpty()) {
        endReplaced(QStringLiteral("replaced by an incomplete contract"));
        send(id,
             protocol::Error{call.tickerId, terms::error::kIncompleteContract,
                             QStringLiteral("incomplete contract: %1").arg(missing)},
             out);
        return;
    }
    qint64 ticksPerPoint = 0;
    if (m_catalog) {
        const paper::CatalogLookup listed =
            m_catalog->lookup(call.symbol, call.secType, call.expiry, call.exchange);
        if (!listed.ok()) {
            endReplaced(QStringLiteral("replaced by a contract not listed"));
            send(id,
                 protocol::Error{call.tickerId, terms::error::kIncompleteContract, listed.reason},
                 out);
            return;
        }
        ticksPerPoint = listed.contract->terms.ticksPerPoint;
    }
    // A replacement leaves the number of subscriptions as it was, so it is allowed at the limit.
    if (!replacing &&
        client.subscriptions.size() >= static_cast<size_t>(m_limits.subscriptionsPerClient)) {
        send(id,
             protocol::Error{call.tickerId, terms::error::kLimitReached,
                             QStringLiteral("limit of %1 subscriptions per connection reached")
                                 .arg(m_limits.subscriptionsPerClient)},
             out);
        return;
    }
    // Ended before the new instrument is fetched, as this may free a live place. With 50 of 50
    // live, a ticker that alone held one instrument can move to a new one: the count drops to 49
    // first.
    if (replacing)
        endSubscription(id, client, call.tickerId);
    Instrument* inst = instrument(call.symbol, call.secType, ticksPerPoint);
    if (!inst) {
        if (replacing)
            out.blotter << QStringLiteral("client %1 ticker %2 ended: replaced by an instrument "
                                          "past the limit")
                               .arg(id)
                               .arg(call.tickerId);
        send(id,
             protocol::Error{
                 call.tickerId, terms::error::kLimitReached,
                 QStringLiteral("limit of %1 live instruments reached").arg(m_limits.instruments)},
             out);
        return;
    }
    // The link is kept on both sides, the instrument knowing client and ticker and the client
    // pointing to the instrument. endSubscription has to remove both.
    inst->subscribers.emplace(id, call.tickerId);
    client.subscriptions[call.tickerId] = inst;
    if (m_venue && !inst->watched)
        watchAtVenue(*inst, paper::VenueContract{call.symbol, call.secType, call.expiry,
                                                 call.exchange, QString()});
    // Another venue's quote is told once it has quoted: a made-up one never.
    if (!m_venue || inst->venueQuoted) {
        // The whole present quote is sent at once, so a new subscriber need not wait for the next
        // change to have all six values.
        const Quote& q = inst->quote;
        send(id, protocol::SizeTick{call.tickerId, 0, q.bidSize}, out);
        send(id, protocol::PriceTick{call.tickerId, 1, q.bid()}, out);
        send(id, protocol::PriceTick{call.tickerId, 2, q.ask()}, out);
        send(id, protocol::SizeTick{call.tickerId, 3, q.askSize}, out);
        send(id, protocol::PriceTick{call.tickerId, 4, q.last()}, out);
        send(id, protocol::SizeTick{call.tickerId, 5, q.lastSize}, out);
    }
    out.blotter << QStringLiteral("client %1 subscribeQuotes ticker %2: %3 %4 %5 %6%7")
                       .arg(id)
                       .arg(call.tickerId)
                       .arg(printable(call.symbol), printable(call.secType), printable(call.expiry),
                            printable(call.exchange),
                            replacing ? QStringLiteral(" (replaces the ticker's subscription)")
                                      : QString());
}

void PaperMarket::unsubscribe(ClientId id, Client& client, const protocol::UnsubscribeQuotes& call,
                              MarketOutput& out) {
    if (!client.subscriptions.contains(call.tickerId)) {
        send(id,
             protocol::Error{call.tickerId, terms::error::kUnknownTicker,
                             QStringLiteral("ticker id %1 is not subscribed").arg(call.tickerId)},
             out);
        return;
    }
    endSubscription(id, client, call.tickerId);
    out.blotter
        << QStringLiteral("client %1 unsubscribeQuotes ticker %2").arg(id).arg(call.tickerId);
}

// Serves both unsubscribe and a replacement in subscribe, and does nothing for an unknown ticker.
// It tells the client nothing; that is left to the callers.
void PaperMarket::endSubscription(ClientId id, Client& client, qint32 tickerId) {
    const auto found = client.subscriptions.find(tickerId);
    if (found == client.subscriptions.end())
        return;
    // Copied out first, because erasing the subscription ends the iterator it is read from.
    Instrument* inst = found->second;
    client.subscriptions.erase(found);
    inst->subscribers.erase(Subscriber{id, tickerId});
    noteIfIdle(*inst);
}

} // namespace paper
