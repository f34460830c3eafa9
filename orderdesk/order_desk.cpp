/*
 * Numbers this run's orders, hands them to the workstation through PlatformControl and keeps the
 * trade log of what was sent. A send is checked for refusals first and only then takes ids,
 * submits and logs, so a refused one uses up nothing. An order the link holds back waits in m_held
 * until orderGoesOut moves it to the log. Exits are either sent as a pair at once or attached to
 * an entry and logged when its fill is known; both ways record their group, which lets takeProblem
 * replace a lost exit once. Problem and warning texts are built from the logged ticket, so an
 * order outside the log gets none.
 */
#include "order_desk.h"

#include <QStringList>

#include "terms/error_codes.h"
#include "terms/order_status.h"
#include "ticks.h"
#include "toolkit/numbers/numbers.h"

#include <algorithm>
#include <limits>

namespace orderdesk {

// The lambda connected in attachWindow captures this and has no context object, so Qt would not
// end the connection with the desk; a control that outlives it would call into a destroyed object.
OrderDesk::~OrderDesk() {
    QObject::disconnect(m_goesOut);
}

// Drops the old connection first, so that attaching again neither logs through the former control
// nor connects twice. A null control is allowed and leaves the desk detached: refusalFor then
// answers LinkDown, and nothing reaches submit.
void OrderDesk::attachWindow(PlatformControl* control, LineSink sink) {
    QObject::disconnect(m_goesOut);
    m_control = control;
    m_sink = std::move(sink);
    if (m_control)
        m_goesOut = QObject::connect(m_control, &PlatformControl::orderGoesOut,
                                     [this](qint32 orderId) { orderGoesOut(orderId); });
}

void OrderDesk::initOrderDesk() {
    m_nextOrderId = kFirstOrderId;
    m_tradeLog = TradeLog();
    // The counter is raised before each use, so the first group of a run is 1.
    m_groupCounter = 0;
    m_held.clear();
    m_attached.clear();
    m_exitGroups.clear();
    // platformNextId stays: a report that came before start-up still counts.
}

// Only stored here; it takes effect when allocateId or idsAvailable next compares it with the
// desk's own sequence.
void OrderDesk::setPlatformNextId(qint32 id) {
    m_platformNextId = id;
}

QString OrderDesk::reasonText(Refusal refusal) {
    switch (refusal) {
    case Refusal::LinkDown:
        return QStringLiteral("the link to the workstation is down or not answering");
    case Refusal::LogFull:
        return QStringLiteral("the trade log is full");
    case Refusal::IdsUsedUp:
        return QStringLiteral("the workstation's order ids are used up");
    case Refusal::GroupsUsedUp:
        return QStringLiteral("this run has used up its exit group numbers");
    case Refusal::VenueDown:
        return QStringLiteral("the workstation's venue is down: it refuses orders until the "
                              "venue is back");
    }
    return {};
}

// Works out where allocateId would start, without moving the sequence, and must be kept in step
// with it. The sum is done in 64 bits so that the test itself cannot overflow.
bool OrderDesk::idsAvailable(int orders) const {
    // A workstation may report any id; the sequence (and the next id it keeps)
    // must not run past the 32-bit range.
    qint64 next = m_nextOrderId;
    if (m_platformNextId >= m_nextOrderId)
        next = qint64(m_platformNextId) + kIdStep - 1;
    // Room is needed for the id after the last one too, because allocateId advances m_nextOrderId
    // as soon as it hands an id out.
    return next + qint64(orders) * kIdStep <= std::numeric_limits<qint32>::max();
}

// Asks whether this many orders could be sent now, and changes nothing, so a caller can return the
// refusal with nothing to undo. The first reason found wins: a full log is named before used-up
// ids, and both before the link.
std::optional<OrderDesk::Refusal> OrderDesk::refusalFor(int orders, bool closing) const {
    if (remainingCapacity() < orders)
        return Refusal::LogFull;
    if (!idsAvailable(orders))
        return Refusal::IdsUsedUp;
    // A missing control counts as a link that is down. The venue is blamed only when a control is
    // there and says its venue is not up.
    if (!m_control || m_control->orderFate(closing) == PlatformControl::OrderFate::Refused)
        return m_control && !m_control->venueUp() ? Refusal::VenueDown : Refusal::LinkDown;
    return std::nullopt;
}

std::optional<OrderDesk::Refusal> OrderDesk::pairRefusal() const {
    // Tested before the counter is raised: at 32767, the largest qint16, there is no next group
    // number.
    if (m_groupCounter == std::numeric_limits<qint16>::max())
        return Refusal::GroupsUsedUp;
    return refusalFor(2, true);
}

// The target lies on the winning side of the entry and the stop on the losing side. From an entry
// at 5000 with distances 4 and 2, a long gets 5004 and 4998, a short 4996 and 5002.
OrderDesk::ExitPrices OrderDesk::exitPrices(Side side, double entry, double targetDistance,
                                            double stopDistance) {
    if (side == Side::Long)
        return {entry + targetDistance, entry - stopDistance};
    return {entry - targetDistance, entry + stopDistance};
}

QString OrderDesk::exitAction(Side side) {
    return side == Side::Long ? QStringLiteral("SELL") : QStringLiteral("BUY");
}

// Any action other than exactly "BUY" counts as short.
OrderDesk::Side OrderDesk::sideOf(const OrderTicket& entry) {
    return entry.action == QLatin1String("BUY") ? Side::Long : Side::Short;
}

// Answers with either a pair ready for sendExitPair or a sentence saying why there is none, and
// sends nothing. The entry and distances are checked before the prices made from them, so the
// sentence names the input at fault rather than its result.
OrderDesk::ExitPlan OrderDesk::planExitPair(Side side, const ExitContract& contract, double entry,
                                            double targetDistance, double stopDistance,
                                            const QString& entryName) {
    if (!ticks::isPrice(entry))
        return {std::nullopt, QStringLiteral("The %1 at %2 is not a price that can be traded")
                                  .arg(entryName, toolkit::formatPrice(entry))};
    if (!ticks::isDistance(targetDistance) || !ticks::isDistance(stopDistance))
        return {std::nullopt,
                QStringLiteral("A target %1 and a stop %2 away are not whole numbers of ticks "
                               "above 0")
                    .arg(toolkit::formatPrice(targetDistance), toolkit::formatPrice(stopDistance))};
    const ExitPrices prices = exitPrices(side, entry, targetDistance, stopDistance);
    if (!ticks::isPrice(prices.target) || !ticks::isPrice(prices.stop)) {
        // Past the limit the workstation cannot take a price exactly: the
        // sentence names the bound the pair crossed.
        const bool low = prices.target <= 0 || prices.stop <= 0;
        // Both bounds can be crossed by one pair, since target and stop move away from the entry
        // in opposite directions. A short entry at 10 with a target 12 away and a stop 5 away
        // gives -2 and 15: only the lower bound is crossed, and the sentence says "above 0".
        const bool high = prices.target >= ticks::kPriceLimit || prices.stop >= ticks::kPriceLimit;
        const QString limit = QStringLiteral("below ") + toolkit::formatPrice(ticks::kPriceLimit);
        const QString bound = !high ? QStringLiteral("above 0")
                              : low ? QStringLiteral("above 0 and ") + limit
                                    : limit;
        return {std::nullopt, QStringLiteral("With the %1 at %2 the target would be %3 and the "
                                             "stop %4, and both must be prices %5")
                                  .arg(entryName, toolkit::formatPrice(entry),
                                       toolkit::formatPrice(prices.target),
                                       toolkit::formatPrice(prices.stop), bound)};
    }
    return {ExitPair{exitAction(side), contract.symbol, contract.secType, contract.expiry,
                     contract.exchange, prices.target, prices.stop},
            QString()};
}

// Taking the entry as 0 turns the prices into signed offsets: with both distances 4, a long gets
// +4 and -4, a short -4 and +4.
std::pair<double, double> OrderDesk::exitOffsets(Side side, double targetDistance,
                                                 double stopDistance) {
    const ExitPrices around0 = exitPrices(side, 0, targetDistance, stopDistance);
    return {around0.target, around0.stop};
}

// Hands out the next id, first jumping ahead if the workstation has reported one at or past the
// desk's own. Were kIdStep 10, a reported 50 would make the next id 59 and the one after it 69.
// Callers have passed refusalFor, which makes sure that the additions stay within 32 bits.
qint32 OrderDesk::allocateId() {
    if (m_platformNextId >= m_nextOrderId)
        m_nextOrderId = m_platformNextId + kIdStep - 1;
    const qint32 id = m_nextOrderId;
    m_nextOrderId += kIdStep;
    return id;
}

// Uses m_control without a check: each caller goes through refusalFor first, which refuses when
// there is no control.
void OrderDesk::submit(qint32 orderId, const OrderTicket& t, const OrderOptions& options) {
    // Single precision at this call and nowhere else.
    m_control->submitOrder(orderId, t.action, t.quantity, t.symbol, t.secType, t.expiry,
                           static_cast<float>(t.strike), t.right, t.exchange, t.currency,
                           t.orderType, static_cast<float>(t.price), static_cast<float>(t.auxPrice),
                           options);
}

// The sink is optional. It gets the line as the log renders it, read back from the last entry, so
// it must run after the append.
void OrderDesk::log(qint32 orderId, const OrderTicket& ticket) {
    m_tradeLog.append(orderId, ticket);
    if (m_sink)
        m_sink(m_tradeLog.line(m_tradeLog.size() - 1));
}

void OrderDesk::logOrHold(qint32 orderId, const OrderTicket& ticket, bool held) {
    if (held)
        m_held.push_back({orderId, ticket});
    else
        log(orderId, ticket);
}

// Called for each order the control reports as going out. An id that is not in m_held was logged
// when it was submitted, or is not this desk's, and is passed over.
void OrderDesk::orderGoesOut(qint32 orderId) {
    const auto found = std::find_if(m_held.begin(), m_held.end(), [orderId](const Held& held) {
        return held.orderId == orderId;
    });
    if (found == m_held.end())
        return;
    // Copied because the erase ends the iterator, and removed before logging so that a repeated
    // signal for the same id cannot log it twice.
    const Held held = *found;
    m_held.erase(found);
    log(held.orderId, held.ticket);
}

OrderDesk::SendResult OrderDesk::sendOrder(const OrderTicket& ticket, const OrderOptions& options) {
    if (const auto refusal = refusalFor(1, options.closing))
        return {std::nullopt, refusal};
    // Asked before the submit; the answer decides whether the ticket is logged now or kept back,
    // and is passed on to the caller in the result.
    const bool held = m_control->orderFate(options.closing) == PlatformControl::OrderFate::Held;
    const qint32 orderId = allocateId();
    submit(orderId, ticket, options);
    logOrHold(orderId, ticket, held);
    return {orderId, std::nullopt, held};
}

namespace {

// Takes only the contract's own fields from the given ticket; its action, quantity and prices are
// ignored. A limit exit carries its price in price with auxPrice 0, a stop exit the other way
// round.
OrderTicket exitTicket(const QString& action, qint32 quantity, const OrderTicket& contract,
                       const QString& type, double price, double auxPrice) {
    return {action,          quantity, contract.symbol, contract.secType,
            contract.expiry, 0,        QString(),       contract.exchange,
            QString(),       type,     price,           auxPrice};
}

} // namespace

// Sends target and stop as two closing orders of one contract each in a new group. A refusal
// covers the pair as a whole, so there is never an exit sent without room for its partner.
OrderDesk::PairResult OrderDesk::sendExitPair(const ExitPair& pair, const OrderOptions& options) {
    if (const auto refusal = pairRefusal())
        return {0, 0, 0, refusal};
    OrderOptions closing = options;
    closing.closing = true;
    // These orders are exits themselves, so any attached exits in the caller's options are taken
    // off.
    closing.exits.reset();
    const bool held = m_control->orderFate(true) == PlatformControl::OrderFate::Held;
    // Raised only after the refusal check, so a refused pair uses up no group number. The control
    // is told the group ahead of both submits, which do not name it themselves.
    ++m_groupCounter;
    m_control->setOrderGroup(m_groupCounter);
    const OrderTicket contract{QString(),   0, pair.symbol, pair.secType,
                               pair.expiry, 0, QString(),   pair.exchange};
    // The target always goes out before the stop, both in the same group; both
    // are out before either is shown.
    const OrderTicket target =
        exitTicket(pair.action, 1, contract, QStringLiteral("LMT"), pair.target, 0);
    const OrderTicket stop =
        exitTicket(pair.action, 1, contract, QStringLiteral("STP"), 0, pair.stop);
    const qint32 targetId = allocateId();
    submit(targetId, target, closing);
    const qint32 stopId = allocateId();
    submit(stopId, stop, closing);
    // On their way before the desk logs them: the position is unprotected
    // until they reach the workstation.
    m_control->sendNow();
    // Kept under both ids so that replaceLostExit can send either one again in the group of its
    // partner.
    m_exitGroups.insert(targetId, m_groupCounter);
    m_exitGroups.insert(stopId, m_groupCounter);
    logOrHold(targetId, target, held);
    logOrHold(stopId, stop, held);
    return {m_groupCounter, targetId, stopId, std::nullopt, held};
}

// Sends one order that carries its two exits with it. The exits get their ids and group here but
// are not submitted by the desk: the workstation places them once the entry fills.
OrderDesk::SendResult OrderDesk::sendEntryWithExits(const OrderTicket& entry, double targetDistance,
                                                    double stopDistance,
                                                    const OrderOptions& options) {
    if (m_groupCounter == std::numeric_limits<qint16>::max())
        return {std::nullopt, Refusal::GroupsUsedUp};
    // Three orders, though only one is submitted: the exits need ids now and room in the log
    // later.
    if (const auto refusal = refusalFor(3))
        return {std::nullopt, refusal};
    const Side side = sideOf(entry);
    const auto [targetOffset, stopOffset] = exitOffsets(side, targetDistance, stopDistance);
    const qint32 entryId = allocateId();
    AttachedExits exits;
    exits.targetId = allocateId();
    exits.stopId = allocateId();
    exits.group = ++m_groupCounter;
    exits.targetOffset = targetOffset;
    exits.stopOffset = stopOffset;
    OrderOptions carrying = options;
    carrying.closing = false;
    carrying.exits = exits;
    submit(entryId, entry, carrying);
    log(entryId, entry);
    // Keeps the distances rather than prices, because the exits are measured from the fill, which
    // is not known yet.
    m_attached.insert(entryId, {exits, entry, side, targetDistance, stopDistance});
    SendResult result{entryId, std::nullopt};
    result.exits = exits;
    return result;
}

// Leaves the exits attached. The answer is empty for an entry sent without any, and once they were
// logged or dropped.
std::optional<OrderDesk::AttachedExits> OrderDesk::attachedExitsOf(qint32 entryId) const {
    const auto found = m_attached.constFind(entryId);
    if (found == m_attached.cend())
        return std::nullopt;
    return found->exits;
}

// Writes the exits into the log after the entry's fill and submits nothing. The entry is taken out
// of m_attached first, so a second call for the same fill finds nothing and cannot log them twice.
std::optional<OrderDesk::PairResult> OrderDesk::logAttachedExits(qint32 entryId, double fill,
                                                                 qint32 quantity) {
    const auto found = m_attached.constFind(entryId);
    if (found == m_attached.cend())
        return std::nullopt;
    const Attached attached = *found;
    m_attached.erase(found);
    const AttachedExits& exits = attached.exits;
    // As the workstation placed them, at the fill whatever its tick.
    const QString action = exitAction(attached.side);
    // Measured from the fill, not from the entry's own price: a long filled at 4999.75 with
    // distances 4 and 2 gets a target of 5003.75 and a stop of 4997.75.
    const ExitPrices prices =
        exitPrices(attached.side, fill, attached.targetDistance, attached.stopDistance);
    log(exits.targetId,
        exitTicket(action, quantity, attached.entry, QStringLiteral("LMT"), prices.target, 0));
    log(exits.stopId,
        exitTicket(action, quantity, attached.entry, QStringLiteral("STP"), 0, prices.stop));
    m_exitGroups.insert(exits.targetId, exits.group);
    m_exitGroups.insert(exits.stopId, exits.group);
    return PairResult{exits.group, exits.targetId, exits.stopId, std::nullopt};
}

// For an entry whose exits will not be placed. Their ids and group number are not given back, and
// an unknown id does nothing.
void OrderDesk::dropAttachedExits(qint32 entryId) {
    m_attached.remove(entryId);
}

// Sends a lost exit again under a new id, in its old group. An empty answer means there was
// nothing to replace: the workstation lacks closing orders, or the id is not a logged exit.
// Otherwise the result holds either the new id or the refusal.
std::optional<OrderDesk::SendResult> OrderDesk::replaceLostExit(qint32 orderId) {
    if (!m_control || !m_control->hasFeature(PlatformControl::Feature::ClosingOrders))
        return std::nullopt;
    const auto found = m_exitGroups.constFind(orderId);
    const std::optional<OrderTicket> ticket = ticketOf(orderId);
    if (found == m_exitGroups.cend() || !ticket)
        return std::nullopt;
    const qint16 group = *found;
    // Once: the one sent instead is not sent again.
    m_exitGroups.erase(found);
    // The group entry is already gone at this point, so a refused attempt uses up the one try as
    // well; a later report of the same order gets an empty answer.
    if (const auto refusal = refusalFor(1, true))
        return SendResult{std::nullopt, refusal};
    const bool held = m_control->orderFate(true) == PlatformControl::OrderFate::Held;
    // The old group is set again before the submit, so that the new exit is tied to the partner of
    // the lost one.
    m_control->setOrderGroup(group);
    const qint32 newId = allocateId();
    OrderOptions closing;
    closing.closing = true;
    submit(newId, *ticket, closing);
    logOrHold(newId, *ticket, held);
    return SendResult{newId, std::nullopt, held};
}

// False for an order that is not in the log, otherwise whatever the log answers for the recorded
// status.
bool OrderDesk::takeStatus(qint32 orderId, const QString& status, qint32 filled) {
    const std::optional<int> index = m_tradeLog.indexOf(orderId);
    return index && m_tradeLog.recordStatus(*index, status, filled);
}

// An order still held has no ticket here, because it enters the log only when it goes out.
std::optional<OrderTicket> OrderDesk::ticketOf(qint32 orderId) const {
    if (const std::optional<int> index = m_tradeLog.indexOf(orderId))
        return m_tradeLog.ticket(*index);
    return std::nullopt;
}

// The price shown is the one the order type works with: price for LMT, auxPrice for STP. Other
// types get none, as in "order 12 (BUY MKT)".
QString OrderDesk::describe(qint32 orderId, const OrderTicket& ticket) {
    QString what = ticket.action + QLatin1Char(' ') + ticket.orderType;
    if (ticket.orderType == QLatin1String("LMT"))
        what += QStringLiteral(" at ") + toolkit::formatPrice(ticket.price);
    else if (ticket.orderType == QLatin1String("STP"))
        what += QStringLiteral(" at ") + toolkit::formatPrice(ticket.auxPrice);
    return QStringLiteral("order %1 (%2)").arg(orderId).arg(what);
}

namespace {

// Starts with a space because it is added to a finished sentence; types other than LMT and STP add
// nothing.
QString unprotectedText(const OrderTicket& ticket) {
    if (ticket.orderType == QLatin1String("LMT"))
        return QStringLiteral(" The position is NOT protected by this target - place it "
                              "manually in the workstation.");
    if (ticket.orderType == QLatin1String("STP"))
        return QStringLiteral(" The position is NOT protected by this stop - place it manually "
                              "in the workstation.");
    return {};
}

} // namespace

QString OrderDesk::problemText(qint32 orderId, const QString& status, const QString& reason) const {
    return problemText(orderId, status, reason, std::nullopt);
}

// Empty for an order outside the log and for any status other than Rejected or Inactive, so an
// empty text means there is nothing to report. It only words what happened; the sending is done in
// takeProblem beforehand.
QString OrderDesk::problemText(qint32 orderId, const QString& status, const QString& reason,
                               const std::optional<SendResult>& replacement) const {
    const std::optional<OrderTicket> ticket = ticketOf(orderId);
    if (!ticket)
        return {};
    const QString why = reason.isEmpty() ? QStringLiteral("no reason given") : reason;
    const std::optional<terms::OrderStatus> parsed = terms::parseOrderStatus(status);
    QString text;
    if (parsed == terms::OrderStatus::Rejected)
        text =
            QStringLiteral("The workstation rejected %1: %2.").arg(describe(orderId, *ticket), why);
    else if (parsed == terms::OrderStatus::Inactive)
        text = QStringLiteral("The workstation reports %1 Inactive: %2.")
                   .arg(describe(orderId, *ticket), why);
    else
        return {};
    // A closing order the workstation refused for want of a position: the
    // position it was to protect is gone, so nothing is left unprotected.
    if (parsed == terms::OrderStatus::Rejected && m_control &&
        m_control->orderErrorCode(orderId) == terms::error::kNoPositionToClose)
        return text + QStringLiteral(" No position is left for it to close: nothing is unprotected "
                                     "by it.");
    if (!replacement)
        return text + unprotectedText(*ticket);
    // Asked before sent(), because a held result carries an order id too and must not be described
    // as already sent.
    if (replacement->held)
        return text + QStringLiteral(" It is sent again as order %1, in the same group, held "
                                     "until the link answers.")
                          .arg(*replacement->orderId);
    if (replacement->sent())
        return text + QStringLiteral(" It was sent again as order %1, in the same group.")
                          .arg(*replacement->orderId);
    // The refusal can be read here because replaceLostExit fills in either an id or a refusal.
    // With no new exit on its way, the warning about the unprotected position follows after all.
    return text +
           QStringLiteral(" It could NOT be sent again: %1.")
               .arg(reasonText(*replacement->refusal)) +
           unprotectedText(*ticket);
}

// May send an order: an Inactive exit is replaced here, a Rejected one is not. The replacement
// comes before the text, which names its id. On a second report of the same order there is no
// replacement left, and the text falls back to the plain warning.
OrderDesk::Problem OrderDesk::takeProblem(qint32 orderId, const QString& status,
                                          const QString& reason) {
    Problem problem;
    if (terms::parseOrderStatus(status) == terms::OrderStatus::Inactive)
        problem.replacement = replaceLostExit(orderId);
    problem.text = problemText(orderId, status, reason, problem.replacement);
    return problem;
}

// Inactive leaves open whether the entry filled before it was lost, so the text asks for a check;
// other statuses are told as no position opened.
QString OrderDesk::unfilledEntryText(const QString& status) {
    if (terms::parseOrderStatus(status) == terms::OrderStatus::Inactive)
        return QStringLiteral("It is not working. If it filled before the workstation lost it, "
                              "that position has no target or stop: check the workstation.");
    return QStringLiteral("It did not go through; no position was opened.");
}

QString OrderDesk::venueChangeText(PlatformControl::Venue previous, PlatformControl::Venue now,
                                   const QString& nowName) {
    using Venue = PlatformControl::Venue;
    // The name belongs to the venue in use now, so the earlier one is called LIVE without a name
    // even when it was live too.
    const auto said = [&nowName](Venue venue, bool current) {
        switch (venue) {
        case Venue::Live:
            return current && !nowName.isEmpty() ? QStringLiteral("LIVE, to %1").arg(nowName)
                                                 : QStringLiteral("LIVE");
        case Venue::Paper:
            return QStringLiteral("to paper");
        case Venue::Unknown:
            break;
        }
        return QStringLiteral("to a venue it did not name");
    };
    // Both parts go in with one arg call, so a percent sign and digit inside the counterparty's
    // name are not taken for a placeholder.
    const QString text =
        QStringLiteral("The workstation now sends orders %1; before, they went %2.")
            .arg(said(now, true), said(previous, false));
    return now == Venue::Live
               ? text + QStringLiteral(" Orders from this window are REAL orders now.")
               : text + QStringLiteral(" Orders from this window are paper orders now.");
}

QString OrderDesk::warningText(qint32 orderId, qint32 code, const QString& text) const {
    const std::optional<OrderTicket> ticket = ticketOf(orderId);
    if (!ticket)
        return {};
    const QString why = text.isEmpty() ? QStringLiteral("no text given") : text;
    // An overfill gets its own wording because it turns the position round: a SELL filled for 2
    // against a long of 1 leaves the account short 1.
    if (code == terms::error::kOverfill)
        return QStringLiteral("OVERFILL: the venue filled %1 beyond the position it was to "
                              "close: %2. The account now holds a position on the other side - "
                              "check it in the workstation.")
            .arg(describe(orderId, *ticket), why);
    return QStringLiteral("The workstation warns about %1: %2.")
        .arg(describe(orderId, *ticket), why);
}

// Gives numbers only: initOrderDesk starts with an empty log, so there is no ticket to describe an
// earlier run's orders by.
QString OrderDesk::earlierRunText(const QList<qint32>& orderIds) {
    QStringList ids;
    for (qint32 id : orderIds)
        ids << QString::number(id);
    return QStringLiteral("Orders from an earlier run still working in the workstation: %1. They "
                          "are left to the workstation.")
        .arg(ids.join(QStringLiteral(", ")));
}

} // namespace orderdesk
