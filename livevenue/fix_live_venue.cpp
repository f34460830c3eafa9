/*
 * Joins the workstation's venue types to a FIX venue, translating ids, orders, results and quotes
 * between them. Calls go down through orderOf and contractOf to m_venue; answers come back as
 * VenuePump signals, which wire connects to the listener. An order's FIX id is m_prefix plus the
 * workstation's id, and the prefix is taken off again on the way back. Watched instruments are
 * counted here and outlive the session: each logon asks for their quotes again.
 */
#include "livevenue/fix_live_venue.h"

namespace livevenue {

namespace {

std::string bytes(const QString& text) {
    return text.toStdString();
}

paper::VenueQuote::Kind kindOf(fixvenue::Quote::Kind kind) {
    switch (kind) {
    case fixvenue::Quote::Kind::Bid:
        return paper::VenueQuote::Kind::Bid;
    case fixvenue::Quote::Kind::Ask:
        return paper::VenueQuote::Kind::Ask;
    case fixvenue::Quote::Kind::Last:
        break;
    }
    return paper::VenueQuote::Kind::Last;
}

} // namespace

FixLiveVenue::FixLiveVenue(QObject* parent)
    : QObject(parent)
    , m_pump(std::make_unique<fixvenue::VenuePump>(m_venue)) {
    // Wired before start can be called, so no event of the venue finds a signal unconnected.
    wire();
}

FixLiveVenue::~FixLiveVenue() {
    // The venue stops before the pump goes: nothing is queued after it.
    m_venue.stop();
}

// An empty string means the venue started; otherwise it holds the reason.
QString FixLiveVenue::start(const QString& settingsPath, const QString& folder) {
    const fixvenue::Result started = m_venue.start(bytes(settingsPath), bytes(folder));
    return started.ok() ? QString() : QString::fromStdString(started.reason);
}

void FixLiveVenue::stop() {
    m_venue.stop();
}

void FixLiveVenue::wire() {
    using fixvenue::VenuePump;
    VenuePump* pump = m_pump.get();
    connect(pump, &VenuePump::orderSubmitted, this,
            [this](const QString& clOrdId, int filled, double average) {
                // venueIdOf gives nothing while no listener is set, so the order handlers use
                // m_listener without a test of their own.
                if (const auto id = venueIdOf(clOrdId))
                    m_listener->venueWorking(*id, filled, average);
            });
    connect(pump, &VenuePump::orderFilled, this,
            [this](const QString& clOrdId, int filled, double average) {
                if (const auto id = venueIdOf(clOrdId))
                    m_listener->venueFilled(*id, filled, average);
            });
    connect(pump, &VenuePump::orderCancelled, this,
            [this](const QString& clOrdId, int filled, double average, const QString& reason) {
                if (const auto id = venueIdOf(clOrdId))
                    m_listener->venueCancelled(*id, filled, average, reason);
            });
    connect(pump, &VenuePump::orderRejected, this,
            [this](const QString& clOrdId, const QString& why) {
                if (const auto id = venueIdOf(clOrdId))
                    m_listener->venueRejected(
                        *id, QStringLiteral("%1 refused the order: %2")
                                 .arg(m_name, why.isEmpty() ? QStringLiteral("no "
                                                                             "reason given")
                                                            : why));
            });
    connect(pump, &VenuePump::orderCancelRefused, this,
            [this](const QString& clOrdId, const QString& why) {
                if (const auto id = venueIdOf(clOrdId))
                    m_listener->venueCancelRefused(
                        *id,
                        QStringLiteral("%1 refused the cancel: %2")
                            .arg(m_name, why.isEmpty() ? QStringLiteral("no reason given") : why));
            });
    connect(pump, &VenuePump::venueLoggedOn, this, [this](const QString& counterparty) {
        // The name is kept from one logon to the next for the refusal texts, so an empty one does
        // not replace it.
        if (!counterparty.isEmpty())
            m_name = counterparty;
        // A subscription lives as long as the FIX session: asked again.
        for (auto it = m_watched.cbegin(); it != m_watched.cend(); ++it)
            m_venue.requestQuotes(contractOf(m_watchedContracts.value(it.key())));
        // Told last: an instrument the listener starts to watch from venueUp is asked for by watch
        // itself, and the loop above would otherwise ask for it a second time.
        if (m_listener)
            m_listener->venueUp(m_name);
    });
    connect(pump, &VenuePump::venueLoggedOff, this, [this](const QString& reason) {
        if (m_listener)
            m_listener->venueDown(reason.isEmpty() ? QStringLiteral("%1 logged out").arg(m_name)
                                                   : reason);
    });
    connect(pump, &VenuePump::quoteReceived, this,
            [this](const QString& symbol, fixvenue::Quote::Kind kind, double price, int size,
                   bool removed) {
                if (!m_listener)
                    return;
                paper::VenueQuote quote;
                quote.symbol = symbol;
                quote.kind = kindOf(kind);
                quote.price = price;
                quote.size = size;
                quote.removed = removed;
                m_listener->venueQuote(quote);
            });
    connect(pump, &VenuePump::quotesRefused, this,
            [this](const QString& symbol, const QString& why) {
                if (m_listener)
                    m_listener->venueQuotesRefused(
                        symbol,
                        QStringLiteral("no quotes from the venue (%1 refused them: %2)")
                            .arg(m_name, why.isEmpty() ? QStringLiteral("no reason given") : why));
            });
}

fixvenue::Contract FixLiveVenue::contractOf(const paper::VenueContract& contract) {
    fixvenue::Contract out;
    out.symbol = bytes(contract.symbol);
    out.secType = bytes(contract.secType);
    out.expiry = bytes(contract.expiry);
    out.exchange = bytes(contract.exchange);
    out.currency = bytes(contract.currency);
    return out;
}

// Takes the prefix off: with a prefix of S1-, the id S1-17 gives 17 and S2-17 gives nothing, so an
// order placed under another prefix is not reported to the listener.
std::optional<QString> FixLiveVenue::venueIdOf(const QString& clOrdId) const {
    if (!m_listener || !clOrdId.startsWith(m_prefix))
        return std::nullopt;
    return clOrdId.mid(m_prefix.size());
}

fixvenue::Order FixLiveVenue::orderOf(const paper::VenueOrder& order, const QString& prefix) {
    fixvenue::Order out;
    out.clOrdId = bytes(prefix + order.venueId);
    out.side = order.side == paper::VenueSide::Buy ? fixvenue::Side::Buy : fixvenue::Side::Sell;
    out.quantity = order.quantity;
    out.contract = contractOf(order.contract);
    // Only the price that belongs to the type is passed on: a limit order's stop and a stop
    // order's limit are left behind, and a market order carries neither.
    switch (order.type) {
    case paper::VenueOrderType::Market:
        out.type = fixvenue::OrderType::Market;
        break;
    case paper::VenueOrderType::Limit:
        out.type = fixvenue::OrderType::Limit;
        out.price = order.limit;
        break;
    case paper::VenueOrderType::Stop:
        out.type = fixvenue::OrderType::Stop;
        out.stopPrice = order.stop;
        break;
    }
    return out;
}

paper::VenueResult FixLiveVenue::resultOf(const fixvenue::Result& result) const {
    if (result.ok())
        return paper::VenueResult::taken();
    return paper::VenueResult::refused(QString::fromStdString(result.reason));
}

paper::VenueResult FixLiveVenue::place(const paper::VenueOrder& order) {
    return resultOf(m_venue.submit(orderOf(order, m_prefix)));
}

paper::Venue::Handed FixLiveVenue::handed(const QString& venueId, qint64 madeMs) const {
    // An answer that is not plainly Sent or Never ends as NotKnown, so neither is claimed without
    // the venue's word.
    switch (m_venue.handed(bytes(m_prefix + venueId), madeMs)) {
    case fixvenue::FixVenue::Handed::Sent:
        return Handed::Sent;
    case fixvenue::FixVenue::Handed::Never:
        return Handed::Never;
    case fixvenue::FixVenue::Handed::NotKnown:
        break;
    }
    return Handed::NotKnown;
}

QString FixLiveVenue::sentCurrency(const QString& venueId) const {
    return QString::fromStdString(m_venue.currencySent(bytes(m_prefix + venueId)));
}

paper::VenueResult FixLiveVenue::cancel(const QString& venueId) {
    return resultOf(m_venue.cancel(bytes(m_prefix + venueId)));
}

paper::VenueResult FixLiveVenue::watch(const paper::VenueContract& contract) {
    const QString key = contract.symbol;
    // Watches are counted by symbol: the first call finds 0 and goes on to ask, a second finds 1
    // and only raises the count to 2. The contract kept is the first one's.
    if (m_watched[key]++ > 0)
        return paper::VenueResult::taken();
    // Kept before the session is looked at, because the next logon reads it from here.
    m_watchedContracts.insert(key, contract);
    if (!m_venue.isUp())
        return paper::VenueResult::taken(); // asked at the next logon
    const fixvenue::Result asked = m_venue.requestQuotes(contractOf(contract));
    // The session can end between isUp and the request; the watch then stays and waits for the
    // next logon, as above.
    if (asked.refusal == fixvenue::Refusal::VenueDown)
        return paper::VenueResult::taken();
    if (!asked.ok()) {
        // Any other refusal undoes the watch. Left in place, the count would make the next watch
        // return taken without asking.
        m_watched.remove(key);
        m_watchedContracts.remove(key);
    }
    return resultOf(asked);
}

// Undoes one watch. With two watchers the count falls to 1 and the entry stays; the last one takes
// it out, so later logons no longer ask for the instrument. A symbol that is not watched is left
// alone.
void FixLiveVenue::unwatch(const paper::VenueContract& contract) {
    const QString key = contract.symbol;
    auto it = m_watched.find(key);
    if (it == m_watched.end())
        return;
    // The request stays with the counterparty: its quotes of an instrument no
    // one watches are dropped by the workstation.
    if (--it.value() <= 0) {
        m_watched.erase(it);
        m_watchedContracts.remove(key);
    }
}

} // namespace livevenue
