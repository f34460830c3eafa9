// The paper market's account: what it journals to, and the live part it
// takes up again at a start.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"

#include <QHash>
#include <algorithm>

namespace protocol = workstation::protocol;

namespace paper {

// Ties the market's live state to the account it journals to. An account and a clock are set
// first, since the recording and restoring code uses both without checking; orders are then
// recorded under sessions that are themselves journaled once. At a start, restore rebuilds the
// live part in dependency order: sessions, positions and last prices, then the working orders that
// refer to them, and only after that the fills and cancels a sudden stop left undone. Sequence
// numbers tie the pieces together: the order table, the sessions, the groups and the closing
// orders all refer to an order by its number.
paper::Account& PaperMarket::ownAccount() {
    // Finished orders live in an account only: without one of the user's,
    // in one of the market's own.
    if (!m_ownAccount) {
        m_ownAccount = std::make_unique<paper::Account>();
        // The market cannot run without a place to record orders, so a failed open ends the
        // process here; qFatal does not return.
        if (!m_ownAccount->openInMemory())
            qFatal("paper market: %s", qPrintable(m_ownAccount->errorString()));
    }
    return *m_ownAccount;
}

// A null account selects the market's own. One passed in is held by pointer only, so it must live
// as long as the market uses it.
void PaperMarket::setAccount(paper::Account* account, std::function<qint64()> clock) {
    m_account = account ? account : &ownAccount();
    // The own account is freed only after m_account points elsewhere; passing its own address back
    // in keeps it.
    if (m_account != m_ownAccount.get())
        m_ownAccount.reset();
    // An empty clock leaves the earlier one in place.
    if (clock)
        m_clock = std::move(clock);
    // The run id is the time of this call, so some clock must be set by now: calling an empty
    // std::function throws.
    m_runId = m_clock();
}

// Records the session at most once. A failure leaves the flag unset, so the next call tries again,
// and false tells the caller that the session has no record yet.
bool PaperMarket::journaled(Session& session, MarketOutput& out) {
    if (session.journaled)
        return true;
    if (!m_account->recordSession(session.journalName, session.clientName, m_clock())) {
        journalFailed(session.label, out);
        return false;
    }
    session.journaled = true;
    return true;
}

// Only puts the account's error in the blotter; what becomes of the order or session is left to
// the caller.
void PaperMarket::journalFailed(const QString& what, MarketOutput& out) const {
    out.blotter
        << QStringLiteral("account: could not record %1: %2").arg(what, m_account->errorString());
}

void PaperMarket::journalFailed(const QString& what, SessionOpening& opening) const {
    opening.blotter
        << QStringLiteral("account: could not record %1: %2").arg(what, m_account->errorString());
}

// Fills in what each order has in common. Limit and trigger prices, the closing flag and the exits
// are not set here, so a caller that needs them must add them.
paper::OrderRecord PaperMarket::recordOf(const Session& session, const protocol::SubmitOrder& call,
                                         qint64 ticksPerPoint) const {
    paper::OrderRecord record;
    record.session = session.journalName;
    record.orderId = call.orderId;
    record.action = call.action;
    record.quantity = call.quantity;
    record.symbol = call.symbol;
    record.secType = call.secType;
    record.expiry = call.expiry;
    record.exchange = call.exchange;
    record.orderType = call.orderType;
    record.ticksPerPoint = ticksPerPoint;
    record.run = session.run;
    record.group = session.group;
    record.submittedMs = m_clock();
    // Copied rather than read from the clock again, so a new record has two equal times.
    record.updatedMs = record.submittedMs;
    return record;
}

QStringList PaperMarket::restore(const paper::Account& account) {
    QStringList blotter;
    m_changes = account.changeMark();
    // What is live only: the sessions with a working order come back now,
    // any other when it connects.
    QHash<QString, SessionId> byName;
    // byName leads from the journal name, which the order records carry, to the live session id,
    // which is new in this process.
    for (const paper::SessionRecord& record : account.workingSessions()) {
        const SessionId sid = sessionFrom(record);
        byName.insert(record.session, sid);
        if (record.session.startsWith(QLatin1String("p1:")))
            m_spent.push_back(sid);
    }
    for (const paper::PositionRecord& kept : account.positions()) {
        m_book.restorePosition(paper::Position{kept.symbol, kept.secType, kept.month,
                                               kept.ticksPerPoint, 1.0, kept.net, kept.averageTicks,
                                               kept.realisedTicks, kept.feesMicros});
        m_book.noteExchange(paper::PositionBook::Key{kept.symbol, kept.secType, kept.month},
                            kept.exchange);
    }
    // Loaded before the orders, so that an order finds its instrument at the last known quote;
    // startQuote below serves only instruments with no last price.
    const std::vector<paper::LastPrice> lastPrices = account.lastPrices();
    for (const paper::LastPrice& last : lastPrices) {
        auto [it, made] = m_instruments.try_emplace(Key{last.symbol, last.secType});
        Instrument& inst = it->second;
        inst.symbol = last.symbol;
        inst.secType = last.secType;
        inst.quote = Quote{last.ticksPerPoint, last.bidTicks, last.askTicks, last.lastTicks,
                           last.bidSize,       last.askSize,  last.lastSize};
        noteIfIdle(inst);
    }
    std::vector<quint64> atOnce; // market orders caught between their record and fill
    GroupedStamps grouped;
    int working = 0;
    for (const paper::OrderRecord& record : account.workingOrders()) {
        const SessionId sid = byName.value(record.session, 0);
        // The lookup gives 0 for a session that was not brought back, and its order is skipped.
        if (sid == 0)
            continue;
        auto [it, made] = m_instruments.try_emplace(Key{record.symbol, record.secType});
        Instrument& inst = it->second;
        if (made) {
            inst.symbol = record.symbol;
            inst.secType = record.secType;
            inst.quote = startQuote(record.symbol, record.secType, record.ticksPerPoint);
        } else if (inst.idleSince != 0) {
            // m_idle is keyed by the idleSince stamp, so the entry must go before the stamp is
            // cleared. An instrument with a working order must not be dropped as idle, because the
            // order points to it.
            m_idle.erase(inst.idleSince);
            inst.idleSince = 0;
        }
        WorkingOrder order;
        order.session = sid;
        order.orderId = record.orderId;
        order.side = record.action == QLatin1String("SELL") ? Side::Sell : Side::Buy;
        // Any type other than LMT or STP becomes a market order, which without a venue is filled
        // further down instead of resting.
        order.kind = record.orderType == QLatin1String("LMT")   ? Kind::Limit
                     : record.orderType == QLatin1String("STP") ? Kind::Stop
                                                                : Kind::Market;
        // The market's own matching needs only what is left. An order for 10 with 4 filled comes
        // back as 6 here, but as quantity 10 and filled 4 when another venue holds it.
        order.quantity = record.quantity - record.filled;
        if (m_venue) {
            // Another venue tells its fills of the whole order, cumulative.
            order.quantity = record.quantity;
            order.filled = record.filled;
            order.filledValue = record.filled * record.toPrice(record.avgFillTicks.value_or(0));
        }
        order.expiry = record.expiry;
        // Keeps the address of the map's element, so m_instruments must never move its elements.
        order.instrument = &inst;
        order.position = paper::PositionBook::keyOf(record.symbol, record.secType, record.expiry);
        order.closing = record.closing;
        order.exits = record.exits;
        order.run = record.run;
        order.group = record.group;
        // The threshold keeps the exact ticks used for matching; the float is the same price in
        // points. A limit takes precedence if a record has both.
        if (record.limitTicks) {
            order.threshold = *record.limitTicks;
            order.limit = static_cast<float>(record.toPrice(*record.limitTicks));
        } else if (record.triggerTicks) {
            order.threshold = *record.triggerTicks;
            order.trigger = static_cast<float>(record.toPrice(*record.triggerTicks));
        }
        order.exchange = record.exchange;
        order.submittedMs = record.submittedMs;
        const quint64 seq = m_nextSeq++;
        m_working.emplace(seq, order);
        ++inst.working;
        // Tested before the order is added, so that a session counts once, at its first working
        // order.
        if (m_sessions.at(sid).working.empty())
            ++m_workingSessions;
        m_sessions.at(sid).working.emplace(order.orderId, seq);
        m_book.noteExchange(order.position, order.exchange);
        if (order.group) {
            m_groups[groupOf(order)].insert(seq);
            // The change stamp is kept beside the number because cancelSpentGroups needs it to
            // tell which came first, this order's last change or a partner's fill.
            grouped[record.session].emplace_back(seq, record.changed);
        }
        if (order.closing)
            m_book.addClosing(order.position, seq, order.quantity - order.filled);
        if (m_venue) {
            // At the venue still: its reports come again, quantities cumulative.
            WorkingOrder& atVenue = m_working.at(seq);
            // m_working holds a copy of the local order, so later changes must be made to the
            // element in the map.
            atVenue.venueId = paper::venueOrderId(m_sessions.at(sid).journalName, order.orderId);
            atVenue.atVenue = true;
            m_byVenueId.insert(atVenue.venueId, seq);
        } else if (order.kind == Kind::Market) {
            // Filled only after the loop, when every order is in place, so that a fill meets all
            // its group partners and the closing orders on its position.
            atOnce.push_back(seq);
        } else {
            inst.book.add(triggerOf(order), order.threshold, seq);
            m_working.at(seq).resting = true;
        }
        ++working;
    }
    MarketOutput out;
    const OutputScope scope(*this, out);
    for (const quint64 seq : atOnce) {
        const auto found = m_working.find(seq); // a closing one may have gone meanwhile
        if (found == m_working.end())
            continue;
        const auto price = fillPrice(found->second, true);
        fill(seq, price->first, price->second, out);
    }
    cancelSpentGroups(account, grouped, out);
    // Killed between a fill and the cancels it made, the workstation left
    // closing orders its positions no longer allow: they go now.
    for (const paper::PositionBook::Key& position : m_book.withClosingOrders())
        checkClosing(position, out);
    // Nobody is connected yet: what the feed would tell is its first snapshot.
    m_book.takeChanges();
    blotter << QStringLiteral("account %1: %2 session(s) with %3 working order(s), %4 "
                              "position(s), %5 last price(s); the rest is history, read when "
                              "asked for")
                   .arg(account.path())
                   .arg(byName.size())
                   .arg(working)
                   .arg(m_book.positions().all().size())
                   .arg(lastPrices.size());
    // Of what the fills and cancels produced, only the blotter lines are passed on.
    blotter << out.blotter;
    // Left to the end, as the fills and cancels above may have ended a session's last order or an
    // instrument's last use.
    forgetSpentSessions();
    forgetIdleInstruments();
    return blotter;
}

void PaperMarket::cancelSpentGroups(const paper::Account& account, const GroupedStamps& grouped,
                                    MarketOutput& out) {
    // Killed between a fill and the cancels it made, the workstation left
    // the rest of the fill's group working: they go now. A partner is an
    // order of the same run and group that ended with a fill stamped after
    // this one's last change (an order of the group set again later, or an
    // exit the fill placed, is stamped after it).
    for (const auto& [session, orders] : grouped) {
        // The oldest stamp of the session's grouped orders lets one query serve them all: with
        // stamps 40, 35 and 52 it asks for changes since 35. The list is never empty, since an
        // entry is made only by adding an order.
        qint64 since = orders.front().second;
        for (const auto& [seq, changed] : orders)
            since = std::min(since, changed);
        const std::vector<paper::OrderRecord> later = account.ordersChangedSince(session, since);
        for (const auto& [seq, changed] : orders) {
            const auto found = m_working.find(seq);
            // An earlier cancel in this loop, or a fill before it, may have removed the order.
            if (found == m_working.end())
                continue;
            const WorkingOrder& order = found->second;
            const qint32 orderId = order.orderId;
            const auto filled =
                std::find_if(later.begin(), later.end(), [&](const paper::OrderRecord& other) {
                    // True when the other order is the entry that placed this one as its target or
                    // stop. That entry's fill is why the exit exists, so it must not cancel it.
                    const bool itsExit = other.exits && (other.exits->targetId == orderId ||
                                                         other.exits->stopId == orderId);
                    // An order that ended after a partial fill counts too. Example: this order was
                    // last changed at 40 and a partner ended with a fill at 41, so this one is
                    // cancelled; had it been changed at 42, it would stay.
                    return other.orderId != orderId && !other.isWorking() && other.filled > 0 &&
                           other.changed > changed && other.group == order.group &&
                           other.run == order.run && !itsExit;
                });
            if (filled == later.end())
                continue;
            Session& owner = m_sessions.at(order.session);
            // A session that has since moved to another run or group keeps its flag, as the spent
            // group is no longer its current one.
            if (owner.run == order.run && owner.group == order.group)
                owner.groupSpent = true;
            cancel(seq,
                   QStringLiteral("order %1 of group %2 filled")
                       .arg(filled->orderId)
                       .arg(*order.group),
                   out);
        }
    }
}

std::vector<paper::LastPrice> PaperMarket::lastPrices() const {
    std::vector<paper::LastPrice> prices;
    prices.reserve(m_instruments.size());
    for (const auto& [key, inst] : m_instruments) {
        const Quote& q = inst.quote;
        // The values are given by position and must follow the order of LastPrice's fields;
        // restore reads the same fields back.
        prices.push_back(paper::LastPrice{inst.symbol, inst.secType, q.ticksPerPoint, q.bidTicks,
                                          q.askTicks, q.lastTicks, q.bidSize, q.askSize,
                                          q.lastSize});
    }
    return prices;
}

} // namespace paper
