/*
 * Runs a simulated market in memory: it quotes instruments, takes orders from connected clients,
 * fills them against those quotes and writes the outcome to an account. An order goes through
 * submit into m_working and, when it has to wait, into its instrument's book; apply finds the
 * orders new quotes reach, and fill or cancel end them through removeWorking. Sessions, groups,
 * instruments and working orders refer to each other by id or pointer, so their indexes and
 * counters have to change together. Spent sessions and idle instruments are let go at the end of
 * an outer call, when nothing inside it still refers to them.
 */
#include "paper/paper_market.h"

#include "paper/client_text.h"
#include "paper/session_key.h"

#include "toolkit/numbers/shortest_float.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace workstation {

namespace {

// Compared with an instrument's secType; whatever differs from it, the empty string included, is
// priced, sized and timed like a stock.
const QString kFuture = QStringLiteral("FUT");

// FNV-1a: a hash that is the same in every run and on every machine (qHash is
// seeded per process), so a symbol always starts at the same quote.
quint64 stableHash(const QString& text) {
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : text.toUtf8()) {
        // The cast keeps bytes above 127 from being sign-extended: where char is signed they would
        // otherwise flip the upper bits of the hash, and a symbol outside ASCII would start at
        // another quote there.
        hash ^= static_cast<unsigned char>(byte);
        // The product is meant to overflow: unsigned 64-bit arithmetic wraps the same way
        // everywhere.
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Turns a random draw or hash bits into a size at the bid or ask: 20 to 400 contracts for a
// future, 100 to 5000 shares in steps of 100 otherwise. A draw of 400 gives 39 contracts (400 %
// 381 is 19) or 100 shares (400 % 50 is 0).
qint32 bookSize(bool future, quint32 draw) {
    return future ? static_cast<qint32>(20 + draw % 381)
                  : static_cast<qint32>(100 * (1 + draw % 50));
}

// Works like bookSize with smaller ranges, for a single trade: 1 to 25 contracts, or 100 to 1000
// shares in hundreds.
qint32 tradeSize(bool future, quint32 draw) {
    return future ? static_cast<qint32>(1 + draw % 25) : static_cast<qint32>(100 * (1 + draw % 10));
}

// The shortest text that reads back as the same float, as on the wire.
QString formatPrice(float value) {
    return toolkit::shortestFloatText(value);
}

using paper::printable;

// No group is shown as a pair of quote marks, so the blotter tells it apart from a group numbered
// 0.
QString groupText(const std::optional<qint32>& group) {
    return group ? QString::number(*group) : QStringLiteral("\"\"");
}

// The names are picked by position, from a State cast to int, so their order has to follow the
// order of that enum. There is no range check: a state added there needs its name here at the same
// place.
QString stateName(int state) {
    static const QString names[] = {QStringLiteral("Submitted"), QStringLiteral("Filled"),
                                    QStringLiteral("Cancelled"), QStringLiteral("Rejected")};
    return names[state];
}

// Gathers the call operators of several lambdas in one object, so std::visit picks the lambda by
// the type of the call. A call type that none of the lambdas takes stops the build instead of
// being ignored at run time.
template <typename... F> struct Overloaded : F... { using F::operator()...; };
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

// The seed fixes the random walk: the same seed and the same sequence of calls draw the same
// numbers. The system clock set here stands until setAccount is given another one.
PaperMarket::PaperMarket(quint32 seed, const MarketLimits& limits)
    : m_limits(limits)
    , m_random(seed) {
    m_ownAccount = std::make_unique<paper::Account>();
    // Finished orders live in an account only: without one of the user's,
    // in one of the market's own.
    if (!m_ownAccount->openInMemory())
        qFatal("paper market: %s", qPrintable(m_ownAccount->errorString()));
    // From here on m_account points at an account: setAccount puts the market's own back when it
    // is given nullptr. That is why cancel, journaled and others use it without asking.
    m_account = m_ownAccount.get();
    m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// ---- Connections and sessions ----

ClientId PaperMarket::newClient(SessionId session) {
    // Client ids count up and are not given out twice in a run. The session must exist already, as
    // at() throws otherwise, and it must have no other holder, since the field is simply
    // overwritten. A holder of 0 means that nobody is connected.
    const ClientId id = m_nextClient++;
    m_clients.emplace(id, Client{session, {}});
    m_sessions.at(session).holder = id;
    return id;
}

// Makes a bare session. journalName is left empty here and the caller has to set it before
// anything of the session is written to the account. A session with an empty name is a protocol 1
// one: it is not entered in m_sessionsByName, so no later connection can find it.
SessionId PaperMarket::newSession(const QString& name, const QString& label) {
    const SessionId id = m_nextSession++;
    Session& session = m_sessions[id];
    session.name = name;
    session.label = label;
    if (!name.isEmpty())
        m_sessionsByName.insert(name, id);
    return id;
}

// Rebuilds a session in memory from the account's record, both for restore and for a client that
// comes back. Whoever calls it must have made sure that the session is not in memory yet, or there
// would be two of them under one name.
SessionId PaperMarket::sessionFrom(const paper::SessionRecord& record) {
    // Another run's protocol 1 session: kept while an order of it works.
    const bool unnamed = record.session.startsWith(QLatin1String("p1:"));
    const SessionId sid = newSession(unnamed ? QString() : record.session, QString());
    Session& session = m_sessions.at(sid);
    // The full recorded name is kept here even when the session counts as unnamed: fills and
    // cancels of its orders are still written to the account under it.
    session.journalName = record.session;
    session.clientName = record.client;
    // The record came from the account, so journaled need not write the session again before its
    // next order.
    session.journaled = true;
    session.lastSeen = record.lastConnectedMs;
    session.run = record.run;
    session.group = record.group;
    session.highestId = record.highestOrderId;
    session.usedThrough = record.usedThrough;
    session.historyMark = record.historyMark;
    const QString shown = printable(record.client);
    session.label = unnamed           ? QStringLiteral("session %1 (an earlier run's)").arg(sid)
                    : shown.isEmpty() ? QStringLiteral("session %1").arg(sid)
                                      : QStringLiteral("session %1 (%2)").arg(sid).arg(shown);
    return sid;
}

// Looks in memory first, then in the account, and brings a session found there into memory. 0
// means that neither knows the name. Memory has to win: the account's record may lack what has
// changed since, such as orders it failed to write.
SessionId PaperMarket::findSession(const QString& name, qint64 nowMs) {
    if (const SessionId sid = m_sessionsByName.value(name, 0); sid != 0)
        return sid;
    const std::optional<paper::SessionRecord> record = m_account->session(name);
    if (!record)
        return 0;
    const SessionId sid = sessionFrom(*record);
    Session& session = m_sessions.at(sid);
    // Away too long with nothing working (the account may not have looked
    // yet): it starts afresh, as a forgotten one does.
    if (record->forgotten || nowMs - record->lastConnectedMs >= m_keepMs) {
        // The mark lies one past the last change so far, so the catch-up leaves out what came
        // before. Only run, group and mark start over; highestId and usedThrough stay as recorded.
        // connectSession writes the mark to the account because afresh is set.
        session.historyMark = m_changes + 1;
        session.run.clear();
        session.group.reset();
        session.afresh = true;
    }
    return sid;
}

// Takes the session out of the idle list and the name index before erasing it. A left-over idle
// entry would make trimIdleSessions drop a session that no longer exists, and a left-over name
// would make findSession return a dead id. Iterators and references to the session end here.
void PaperMarket::dropSession(std::map<SessionId, Session>::iterator it) {
    Session& s = it->second;
    if (s.idleSince != 0)
        m_idleSessions.erase(s.idleSince);
    if (!s.name.isEmpty())
        m_sessionsByName.remove(s.name);
    m_sessions.erase(it);
}

// Counts sessions with at least one working order, not connections. submit and restore raise
// m_workingSessions at a session's first working order, removeWorking lowers it at the last one.
bool PaperMarket::roomForWorkingSession() const {
    return m_workingSessions < m_limits.sessions;
}

// Connects a protocol 1 client: a new unnamed session each time, which ends with the connection
// unless orders of it still work. Nothing goes to the account yet; journaled writes the session
// when something of it has to be recorded.
ClientId PaperMarket::connectClient() {
    const SessionId session = newSession(QString(), QString());
    const ClientId id = newClient(session);
    Session& s = m_sessions.at(session);
    s.label = QStringLiteral("client %1").arg(id);
    // A name no protocol 2 client can give (":" is not in a session's set).
    s.journalName = QStringLiteral("p1:%1:%2").arg(m_runId).arg(id);
    return id;
}

// Takes up a named session in a fixed order: find or make it, disconnect whoever holds it, record
// it in the account, settle its run, then give it a new client and prepare its catch-up. The
// client comes after the recording, so a refused opening leaves no connection behind.
SessionOpening PaperMarket::connectSession(const QString& sessionName, const QString& clientName,
                                           qint64 nowMs, const RunOpening& run) {
    // Kept, journaled and looked up by its key alone: the name resumes it.
    const QString name = paper::sessionKey(sessionName);
    SessionOpening opening;
    SessionId sid = findSession(name, nowMs);
    bool made = false;
    if (sid != 0) {
        Session& known = m_sessions.at(sid);
        // A session has one holder at a time, so the new connection displaces the old one. That
        // disconnect may put the session among the idle, where it is the newest entry and trimming
        // takes the oldest first; it is taken off the idle list again below.
        if (known.holder != 0)
            opening.blotter << disconnectClient(known.holder, nowMs).blotter;
        opening.resumed = !known.afresh;
    } else {
        // A new session takes no room until it has a working order; it is
        // refused only while nothing more may work.
        if (!roomForWorkingSession()) {
            opening.refusal = protocol::Error{
                -1, paper::kLimitReached,
                QStringLiteral("limit of %1 sessions with a working order reached: a new session "
                               "cannot be taken up")
                    .arg(m_limits.sessions)};
            return opening;
        }
        sid = newSession(name, QString());
        m_sessions.at(sid).journalName = name;
        made = true;
    }
    Session& session = m_sessions.at(sid);
    // A session that is being held must leave the idle list, or trimIdleSessions could drop it
    // under its client.
    if (session.idleSince != 0) {
        m_idleSessions.erase(session.idleSince);
        session.idleSince = 0;
    }
    session.clientName = clientName.left(paper::kMaxClientNameLength);
    // The history mark is handed to the account only when the session starts afresh; otherwise
    // nullopt goes along with the time of the connection.
    const std::optional<qint64> afresh =
        session.afresh ? std::optional<qint64>(session.historyMark) : std::nullopt;
    if (!m_account->recordSession(name, session.clientName, nowMs, afresh)) {
        journalFailed(QStringLiteral("a session"), opening);
        opening.refusal =
            protocol::Error{-1, paper::kAccountFailed,
                            QStringLiteral("the account could not record the session: %1")
                                .arg(m_account->errorString())};
        // A session made or restarted just now is dropped, so the next attempt begins again from
        // what the account holds. A known one may still have working orders: it goes through
        // m_spent, where forgetIfDone keeps it or puts it back among the idle.
        if (made || session.afresh)
            dropSession(m_sessions.find(sid));
        else
            m_spent.push_back(sid);
        forgetSpentSessions();
        return opening;
    }
    session.journaled = true;
    session.afresh = false;
    // Another run's groups are not this one's: it starts with none.
    const QString runName = run.run.value_or(QString());
    // A client that names no run counts as run "", so changing between a named run and none also
    // clears the group. Coming back in the same run keeps both the group and groupSpent. A failed
    // write is told in the blotter and the new run holds in memory all the same.
    if (runName != session.run) {
        if (!m_account->recordGroup(name, std::nullopt, runName))
            journalFailed(QStringLiteral("the run of a session"), opening);
        session.run = runName;
        session.group.reset();
        session.groupSpent = false;
    }
    const QString shown = printable(clientName.left(paper::kMaxClientNameLength));
    session.label = shown.isEmpty() ? QStringLiteral("session %1").arg(sid)
                                    : QStringLiteral("session %1 (%2)").arg(sid).arg(shown);
    session.lastSeen = nowMs;
    if (m_observer)
        m_observer->sessionClient(sid, clientOf(sid));
    opening.client = newClient(sid);
    opening.session = sid;
    opening.label = session.label;
    opening.workingOrders = static_cast<int>(session.working.size());
    opening.nextValidId = nextValidId(session);
    using Cover = paper::CatchUpCursor::Cover;
    // Without a run the client is told every order the cursor covers; with a run and a since mark,
    // the working orders and those changed since; with a run alone, the working ones.
    const Cover cover = !run.run    ? Cover::Every
                        : run.since ? Cover::WorkingOrChanged
                                    : Cover::Working;
    opening.catchUp.cursor = m_account->startCatchUp(session.journalName, cover,
                                                     run.since.value_or(0), session.historyMark);
    for (const auto& [orderId, status] : session.unrecorded) {
        // Memory's word over the account's; past the working orders, only
        // what a cover of changes takes.
        if (cover != Cover::Working ||
            std::binary_search(opening.catchUp.cursor.ids.begin(), opening.catchUp.cursor.ids.end(),
                               orderId))
            opening.catchUp.unrecorded.emplace(orderId, status);
    }
    opening.catchUp.size = opening.catchUp.cursor.size;
    // An order that is both in the cursor and unrecorded is counted once, because catchUpPage
    // sends memory's status in place of the account's. With a cursor size of 2 for orders 3 and 5,
    // and 5 and 7 unrecorded, the size becomes 3. The binary search needs the cursor's ids in
    // ascending order.
    for (const auto& [orderId, status] : opening.catchUp.unrecorded)
        if (!std::binary_search(opening.catchUp.cursor.ids.begin(),
                                opening.catchUp.cursor.ids.end(), orderId))
            ++opening.catchUp.size;
    return opening;
}

// Merges a page read from the account with the statuses the account failed to record, by order id;
// both sides have to come in ascending order. max bounds the rows read from the account, so a page
// can be longer by the unrecorded ones. What is sent is erased from catchUp, so a status goes out
// once.
std::vector<protocol::OrderStatus> PaperMarket::catchUpPage(CatchUp& catchUp, int max) const {
    std::vector<protocol::OrderStatus> page;
    const std::vector<paper::OrderStatusRecord> read = m_account->catchUpPage(catchUp.cursor, max);
    page.reserve(read.size() + catchUp.unrecorded.size());
    auto own = catchUp.unrecorded.begin();
    // What memory holds goes in its place by id, over what the account says.
    const auto takeOwnUpTo = [&](std::optional<qint32> last) {
        while (own != catchUp.unrecorded.end() && (!last || own->first <= *last)) {
            page.push_back(own->second);
            own = catchUp.unrecorded.erase(own);
        }
    };
    for (const paper::OrderStatusRecord& record : read) {
        // Stops one short of the row's id so that an equal id is left for the test below, which
        // replaces the row. With 4 and 6 unrecorded and rows 5 and 6 read, the page is 4 from
        // memory, 5 from the account, 6 from memory.
        takeOwnUpTo(record.orderId - 1);
        if (own != catchUp.unrecorded.end() && own->first == record.orderId) {
            page.push_back(own->second);
            own = catchUp.unrecorded.erase(own);
            continue;
        }
        // A row whose status is none of the three texts compared below is sent as Rejected.
        State state = State::Rejected;
        if (record.status == paper::order_status::kSubmitted)
            state = State::Submitted;
        else if (record.status == paper::order_status::kFilled)
            state = State::Filled;
        else if (record.status == paper::order_status::kCancelled)
            state = State::Cancelled;
        page.push_back(statusOf(record.orderId, state, record.filled, record.remaining,
                                static_cast<float>(record.avgFillPrice), record.reason, true));
    }
    // Ids past the last row read may go out only when the cursor is done: before that, a later
    // page can still bring smaller ones, and the order by id would break.
    if (catchUp.cursor.done)
        takeOwnUpTo(std::nullopt);
    else if (!read.empty())
        takeOwnUpTo(read.back().orderId);
    return page;
}

// Takes the catch-up by value, so the caller's own cursor and unrecorded statuses stay where they
// were.
std::vector<protocol::OrderStatus> PaperMarket::catchUpAll(CatchUp catchUp) const {
    std::vector<protocol::OrderStatus> all;
    while (!catchUp.done()) {
        std::vector<protocol::OrderStatus> page = catchUpPage(catchUp, 1000);
        all.insert(all.end(), page.begin(), page.end());
    }
    return all;
}

// Asks memory only. A session that just the account knows has no connection, so 0 is the right
// answer for it too.
ClientId PaperMarket::holderOf(const QString& sessionName) const {
    const SessionId sid = m_sessionsByName.value(paper::sessionKey(sessionName), 0);
    return sid == 0 ? 0 : m_sessions.at(sid).holder;
}

bool PaperMarket::isConnected(ClientId client) const {
    return m_clients.contains(client);
}

SessionId PaperMarket::sessionOf(ClientId client) const {
    const auto found = m_clients.find(client);
    return found == m_clients.end() ? 0 : found->second.session;
}

// Ends the connection and its subscriptions, while the session and its working orders stay. An
// unknown id gives an empty output, so a second disconnect does nothing.
MarketOutput PaperMarket::disconnectClient(ClientId id, qint64 nowMs) {
    MarketOutput out;
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return out;
    Client& client = found->second;
    const auto subscriptions = client.subscriptions.size();
    // endSubscription erases the entry from this very map, so the loop takes the first one anew
    // each time instead of walking with an iterator.
    while (!client.subscriptions.empty())
        endSubscription(id, client, client.subscriptions.begin()->first);
    Session& session = m_sessions.at(client.session);
    session.holder = 0;
    session.lastSeen = nowMs;
    // Only a named session can come back, so only for one is the time away worth recording. A
    // failure is told in the blotter and does not hold up the disconnect.
    if (m_account && !session.name.isEmpty() &&
        !m_account->recordSession(session.journalName, session.clientName, nowMs))
        out.blotter << QStringLiteral("account: could not record when %1 was last connected: %2")
                           .arg(session.label, m_account->errorString());
    out.blotter << QStringLiteral("client %1 disconnected: %2 subscription(s) ended, %3 working "
                                  "order(s) keep working")
                       .arg(id)
                       .arg(subscriptions)
                       .arg(session.working.size());
    // The session id has to be read before the erase below, which destroys the client it is read
    // from.
    m_spent.push_back(client.session);
    m_clients.erase(found);
    forgetSpentSessions();
    forgetIdleInstruments();
    return out;
}

// A protocol 1 session nobody can come back to is kept only while an order
// of it works; a named one stays a while among the idle, for a quick return.
void PaperMarket::forgetIfDone(SessionId id) {
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return;
    Session& s = found->second;
    // A session that is held or has a working order stays. m_spent can name a session that was
    // taken up again meanwhile, or name it twice, so the state is looked at here and not where the
    // id was noted.
    if (s.holder != 0 || !s.working.empty())
        return;
    if (s.name.isEmpty()) {
        dropSession(found);
        return;
    }
    if (s.idleSince == 0) {
        // A running count, not a time: it gives the idle sessions an order, lowest first out. 0
        // means not idle, and a session that is idle already keeps its place.
        s.idleSince = ++m_idleSessionClock;
        m_idleSessions.emplace(s.idleSince, id);
    }
}

// Sessions are let go here rather than where their last order ends, because fill goes on using its
// session iterator after removeWorking. So this belongs at the end of an outer call, never inside
// fill or cancel.
void PaperMarket::forgetSpentSessions() {
    for (const SessionId id : m_spent)
        forgetIfDone(id);
    m_spent.clear();
    trimIdleSessions();
}

void PaperMarket::trimIdleSessions() {
    // The account holds them: one that connects again is read back from it.
    while (m_idleSessions.size() > static_cast<size_t>(paper::kMaxIdleSessions))
        dropSession(m_sessions.find(m_idleSessions.begin()->second));
}

// Forgets sessions in two passes, first the idle ones in memory and then those the account holds,
// and returns the blotter lines for both. Orders are not touched: an idle session has none
// working.
QStringList PaperMarket::forgetSessions(qint64 nowMs, qint64 keepMs) {
    QStringList blotter;
    // Kept for findSession, which applies the same limit to a session that connects before the
    // account has had its look.
    m_keepMs = keepMs;
    const auto line = [&](const QString& label, qint64 awayMs) {
        blotter << QStringLiteral("%1 forgotten: no connection and no working order for %2 ms; "
                                  "its orders stay in the account as history")
                       .arg(label)
                       .arg(awayMs);
    };
    // The idle ones in memory, on time; the account's own look below finds
    // those memory has let go.
    for (auto it = m_idleSessions.begin(); it != m_idleSessions.end();) {
        const auto found = m_sessions.find(it->second);
        // Step on before dropSession erases this very entry of m_idleSessions.
        ++it;
        const Session& s = found->second;
        // Not a break: the list is in the order the sessions became idle, which need not be the
        // order they were last seen. One that disconnected early but had an order working until
        // now stands late in the list.
        if (nowMs - s.lastSeen < keepMs)
            continue;
        line(s.label, nowMs - s.lastSeen);
        // Remembered so that the account's next look, which can return the same session, does not
        // tell it a second time. The set is emptied once such a look has succeeded.
        m_toldForgotten.insert(s.journalName);
        dropSession(found);
    }
    // The account looks at its sessions once a minute: each look is a write.
    if (nowMs - m_accountForgotAt >= 60000) {
        // Set before the attempt, so an account that fails is asked again after a minute and not
        // at each call.
        m_accountForgotAt = nowMs;
        const auto forgotten = m_account->forgetSessions(nowMs - keepMs);
        if (!forgotten) {
            blotter << QStringLiteral("account: could not forget old sessions: %1")
                           .arg(m_account->errorString());
        } else {
            for (const paper::SessionRecord& record : *forgotten) {
                if (m_toldForgotten.contains(record.session) ||
                    record.session.startsWith(QLatin1String("p1:")))
                    continue;
                const QString shown = printable(record.client);
                line(shown.isEmpty() ? QStringLiteral("a session")
                                     : QStringLiteral("a session of %1").arg(shown),
                     nowMs - record.lastConnectedMs);
            }
            m_toldForgotten.clear();
        }
    }
    return blotter;
}

// Runs one client call. The references to client and session hold during the visit because
// sessions and instruments are let go after it. Positions are published once the call is through,
// so they show where the whole call has left them, group cancels and attached exits included.
MarketOutput PaperMarket::handle(ClientId id, const protocol::Call& call, qint64 nowMs) {
    MarketOutput out;
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return out;
    Client& client = found->second;
    Session& session = m_sessions.at(client.session);
    std::visit(Overloaded{
                   [](const protocol::OpenConnection&) {},
                   [&](const protocol::PostConnectRequest&) {
                       out.blotter << QStringLiteral("client %1 postConnectRequest").arg(id);
                   },
                   [&](const protocol::SubscribeQuotes& c) { subscribe(id, client, c, out); },
                   [&](const protocol::UnsubscribeQuotes& c) { unsubscribe(id, client, c, out); },
                   [&](const protocol::SubmitOrder& c) {
                       if (!session.name.isEmpty()) {
                           submit(id, session, c, nowMs, out);
                           return;
                       }
                       // Protocol 1 has no features: it is answered as it always was.
                       protocol::SubmitOrder plain = c;
                       plain.closing.reset();
                       plain.exits.reset();
                       submit(id, session, plain, nowMs, out);
                   },
                   [&](const protocol::OrderGroup& c) { setGroup(session, c, out); },
                   [&](const protocol::ReqPositions&) { sendPositions(id, client, out); },
                   // The server answers it at once, ahead of the market.
                   [](const protocol::Ping&) {},
               },
               call);
    publishPositions(out);
    forgetSpentSessions();
    forgetIdleInstruments();
    return out;
}

// ---- Quotes ----

Quote PaperMarket::startQuote(const QString& symbol, const QString& secType, qint64 ticksPerPoint) {
    // The start depends on the symbol, its type and the ticks per point alone, so an instrument
    // that was forgotten and is asked for again starts where it first did.
    const quint64 hash = stableHash(symbol);
    const bool future = secType == kFuture;
    Quote quote;
    if (future) {
        // Without a catalog ticksPerPoint arrives as 0 and a future falls back to four ticks a
        // point.
        quote.ticksPerPoint = ticksPerPoint > 0 ? ticksPerPoint : 4;
        qint64 points = 100 + static_cast<qint64>(hash % 4901);
        if (symbol == QLatin1String("ES"))
            points = 5000;
        else if (symbol == QLatin1String("NQ"))
            points = 18000;
        // Within five points of its level, whatever the tick.
        const qint64 spread = 10 * quote.ticksPerPoint + 1;
        // With 4 ticks a point spread is 41, so the offset runs from -20 to +20 ticks. For ES that
        // puts the bid between 19980 and 20020 ticks, 4995.00 to 5005.00. The lowest level is 100
        // points, so the bid starts well above zero.
        quote.bidTicks = points * quote.ticksPerPoint +
                         static_cast<qint64>((hash >> 20) % static_cast<quint64>(spread)) -
                         spread / 2;
    } else {
        quote.ticksPerPoint = 100;
        // Whole units from 10 to 500 and 0 to 99 hundredths: the bid starts between 1000 and 50099
        // ticks, 10.00 to 500.99.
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

std::optional<Quote> PaperMarket::quote(const QString& symbol, const QString& secType) const {
    const auto found = m_instruments.find(Key{symbol, secType});
    if (found == m_instruments.end())
        return std::nullopt;
    return found->second.quote;
}

// Relies on m_idle holding exactly the instruments whose idleSince is not 0; if the two came
// apart, the limit on live instruments would be counted wrong.
int PaperMarket::liveInstruments() const {
    return static_cast<int>(m_instruments.size() - m_idle.size());
}

// Returns the instrument, made or woken if need be, or nullptr when that would pass the limit. One
// that is live already is always returned. It counts as live at once, so the caller has to attach
// a subscriber or a working order, or hand it to noteIfIdle. Orders and subscriptions keep the
// pointer, so the entry must outlive them.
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
        // ticksPerPoint matters only here, for a new instrument. One that is woken goes on from
        // the quote and tick size it had.
        inst.quote = startQuote(symbol, secType, ticksPerPoint);
    } else if (found->second.idleSince != 0) {
        m_idle.erase(found->second.idleSince);
        found->second.idleSince = 0;
    }
    return &found->second;
}

// An instrument goes idle when it has neither a subscriber nor a working order; it then stands
// still and no longer counts against the limit. Calling this again, or for one in use, changes
// nothing, so it can follow any removal.
void PaperMarket::noteIfIdle(Instrument& inst) {
    if (inst.idleSince != 0 || !inst.subscribers.empty() || inst.working != 0)
        return;
    inst.idleSince = ++m_idleClock;
    m_idle.emplace(inst.idleSince, Key{inst.symbol, inst.secType});
}

void PaperMarket::forgetIdleInstruments() {
    while (m_idle.size() > static_cast<size_t>(paper::kMaxIdleInstruments)) {
        // The key is read from the first entry of m_idle, the one idle longest, so that entry may
        // go only after the instrument. An instrument dropped here loses its quote and starts at
        // startQuote when it is next asked for.
        m_instruments.erase(m_idle.begin()->second);
        m_idle.erase(m_idle.begin());
    }
}

// ---- Subscriptions ----

void PaperMarket::subscribe(ClientId id, Client& client, const protocol::SubscribeQuotes& call,
                            MarketOutput& out) {
    // A request for a ticker id already in use replaces its subscription, and the old one ends
    // even when the new contract is refused. The client must not go on receiving the old
    // instrument's ticks under an id it has given to another.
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
             protocol::Error{call.tickerId, paper::kIncompleteContract,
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
            send(id, protocol::Error{call.tickerId, paper::kIncompleteContract, listed.reason},
                 out);
            return;
        }
        ticksPerPoint = listed.contract->terms.ticksPerPoint;
    }
    // A replacement leaves the number of subscriptions as it is, so a client at its limit may
    // still replace one.
    if (!replacing &&
        client.subscriptions.size() >= static_cast<size_t>(m_limits.subscriptionsPerClient)) {
        send(id,
             protocol::Error{call.tickerId, paper::kLimitReached,
                             QStringLiteral("limit of %1 subscriptions per connection reached")
                                 .arg(m_limits.subscriptionsPerClient)},
             out);
        return;
    }
    // The old subscription goes before the new instrument is asked for, because it may free the
    // room. With a limit of 1 live instrument, replacing ES by NQ works only because ES turns idle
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
                 call.tickerId, paper::kLimitReached,
                 QStringLiteral("limit of %1 live instruments reached").arg(m_limits.instruments)},
             out);
        return;
    }
    inst->subscribers.emplace(id, call.tickerId);
    client.subscriptions[call.tickerId] = inst;
    const Quote& q = inst->quote;
    // A full snapshot, since apply later sends only the fields that change. The field numbers are
    // the same as there: 0 bid size, 1 bid, 2 ask, 3 ask size, 4 last, 5 last size.
    send(id, protocol::SizeTick{call.tickerId, 0, q.bidSize}, out);
    send(id, protocol::PriceTick{call.tickerId, 1, q.bid()}, out);
    send(id, protocol::PriceTick{call.tickerId, 2, q.ask()}, out);
    send(id, protocol::SizeTick{call.tickerId, 3, q.askSize}, out);
    send(id, protocol::PriceTick{call.tickerId, 4, q.last()}, out);
    send(id, protocol::SizeTick{call.tickerId, 5, q.lastSize}, out);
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
             protocol::Error{call.tickerId, paper::kUnknownTicker,
                             QStringLiteral("ticker id %1 is not subscribed").arg(call.tickerId)},
             out);
        return;
    }
    endSubscription(id, client, call.tickerId);
    out.blotter
        << QStringLiteral("client %1 unsubscribeQuotes ticker %2").arg(id).arg(call.tickerId);
}

void PaperMarket::endSubscription(ClientId id, Client& client, qint32 tickerId) {
    const auto found = client.subscriptions.find(tickerId);
    if (found == client.subscriptions.end())
        return;
    // The pointer is copied out before the client's entry is erased. The subscription stands both
    // in the client and in the instrument, and both have to go: apply sends ticks to whoever is
    // left in the instrument's set.
    Instrument* inst = found->second;
    client.subscriptions.erase(found);
    inst->subscribers.erase(Subscriber{id, tickerId});
    noteIfIdle(*inst);
}

// ---- Orders ----

void PaperMarket::setGroup(Session& session, const protocol::OrderGroup& call, MarketOutput& out) {
    // The session is written first if it has not been, then the group. When either fails the
    // blotter tells it and the group still holds for this run; what is lost is its memory across a
    // restart.
    if (m_account && (!journaled(session, out) ||
                      !m_account->recordGroup(session.journalName, call.value, session.run)))
        journalFailed(QStringLiteral("%1's order group").arg(session.label), out);
    session.group = call.value;
    // Naming a group opens it again, even the same number: after an order of group 5 has filled, a
    // new orderGroup 5 lets further orders of it work.
    session.groupSpent = false;
    out.blotter << QStringLiteral("%1 orderGroup %2").arg(session.label, groupText(call.value));
}

// Takes an order in stages. Refusals by id come first and leave no trace; after that the id is
// spent and a refusal is recorded through reject; the order is then written to the account, and
// only afterwards made to work. Submitted is reported before the order is cancelled, filled or
// left resting, so a client hears of the order before it hears of its end.
void PaperMarket::submit(ClientId id, Session& session, const protocol::SubmitOrder& call,
                         qint64 nowMs, MarketOutput& out) {
    const qint32 orderId = call.orderId;
    const SessionId sid = m_clients.at(id).session;
    // Refusals that take no order id and keep no record.
    if (orderId < paper::kFirstValidOrderId) {
        refuseOrder(id, orderId, paper::kOrderRefused,
                    QStringLiteral("order id %1 is below %2, the smallest this connection accepts")
                        .arg(orderId)
                        .arg(paper::kFirstValidOrderId),
                    out);
        return;
    }
    const std::optional<bool> taken = usedId(session, orderId);
    // No value means that the account could not be asked. The order is refused then: taking it
    // could use one id for two orders.
    if (!taken) {
        refuseOrder(id, orderId, paper::kAccountFailed,
                    QStringLiteral("the account could not tell whether order id %1 is used: %2")
                        .arg(orderId)
                        .arg(m_account->errorString()),
                    out);
        return;
    }
    if (*taken) {
        refuseOrder(id, orderId, paper::kOrderRefused,
                    QStringLiteral("order id %1 is already used in this session").arg(orderId),
                    out);
        return;
    }
    // Whether the exits' ids were used before this order: its own take them.
    std::set<qint32> usedBefore;
    if (call.exits) {
        for (const qint32 exitId : {call.exits->target.orderId, call.exits->stop.orderId}) {
            if (exitId < paper::kFirstValidOrderId || exitId == orderId)
                continue;
            const std::optional<bool> used = usedId(session, exitId);
            if (!used) {
                refuseOrder(id, orderId, paper::kAccountFailed,
                            QStringLiteral("the account could not tell whether order id %1 is "
                                           "used: %2")
                                .arg(exitId)
                                .arg(m_account->errorString()),
                            out);
                return;
            }
            if (*used)
                usedBefore.insert(exitId);
        }
    }
    // From here the id is taken: the order is kept, "Rejected" until accepted.
    // The ids its exits name are taken with it, whatever becomes of it.
    const qint32 highestBefore = session.highestId;
    if (call.exits)
        takeIds(session, {orderId, call.exits->target.orderId, call.exits->stop.orderId});
    else
        takeIds(session, {orderId});
    ++m_ordersTaken;
    std::optional<paper::OrderRecord> rejected;
    if (m_account) {
        rejected = recordOf(session, call, 0);
        rejected->status = paper::order_status::kRejected;
        if (call.exits)
            rejected->exits = paper::ExitPlan{call.exits->group, call.exits->target.orderId, 0,
                                              call.exits->stop.orderId, 0};
    }
    m_pendingReject = rejected ? &*rejected : nullptr;
    // m_pendingReject points at a local of this call. The guard clears it on every way out, so a
    // later reject cannot write through a pointer to a record that is gone.
    const struct Done {
        paper::OrderRecord*& pending;
        ~Done() { pending = nullptr; }
    } done{m_pendingReject};

    // A protective exit is still wanted when it comes late.
    const bool closing = call.closing.value_or(false);
    // Lateness is checked for named sessions when a limit is set, in both directions and with the
    // limit itself still allowed. With lateMs at 2000, an order sent 2000 ms ago passes and one
    // sent 2500 ms ago is rejected; one stamped 2500 ms ahead is rejected too, since its age
    // cannot be relied on.
    if (!session.name.isEmpty() && m_limits.lateMs > 0 && !closing) {
        QString late;
        if (!call.sentAt)
            late = QStringLiteral("the order has no sentAt, so how late it arrived cannot be told");
        else if (nowMs - *call.sentAt > m_limits.lateMs)
            late = QStringLiteral("arrived %1 ms late").arg(nowMs - *call.sentAt);
        else if (*call.sentAt - nowMs > m_limits.lateMs)
            late = QStringLiteral("arrived %1 ms early: its sentAt is ahead of this clock")
                       .arg(*call.sentAt - nowMs);
        if (!late.isEmpty()) {
            reject(id, sid, orderId, paper::kLateOrder, late, out);
            out.blotter << QStringLiteral("%1 order %2 rejected: %3")
                               .arg(session.label)
                               .arg(orderId)
                               .arg(late);
            return;
        }
    }
    if (call.symbol.isEmpty() || call.secType.isEmpty() || call.exchange.isEmpty() ||
        call.symbol.size() > paper::kMaxContractFieldLength ||
        call.secType.size() > paper::kMaxContractFieldLength) {
        reject(id, sid, orderId, paper::kIncompleteContract,
               QStringLiteral("incomplete contract: the order needs a symbol, a secType and "
                              "an exchange (symbol and secType up to %1 characters)")
                   .arg(paper::kMaxContractFieldLength),
               out);
        return;
    }
    std::optional<paper::InstrumentTerms> terms;
    if (m_catalog) {
        const paper::CatalogLookup listed =
            m_catalog->lookup(call.symbol, call.secType, call.expiry, call.exchange);
        if (!listed.ok()) {
            reject(id, sid, orderId, paper::kIncompleteContract, listed.reason, out);
            return;
        }
        terms = listed.contract->terms;
    }
    // Holds the first problem found. Each later check runs only while this is empty, so the client
    // gets one reason, and the checks further down may take the side, kind and price as valid.
    QString problem;
    Side side = Side::Buy;
    Kind kind = Kind::Market;
    // isfinite is needed beside the comparison, as an infinite price is above 0 as well. A price
    // counts only for the type that uses it: price for LMT, auxPrice for STP, and neither for MKT.
    const bool priceOk = std::isfinite(call.price) && call.price > 0;
    const bool auxOk = std::isfinite(call.auxPrice) && call.auxPrice > 0;
    if (call.quantity < 1)
        problem = QStringLiteral("quantity %1 is below 1").arg(call.quantity);
    else if (call.action == QLatin1String("BUY"))
        side = Side::Buy;
    else if (call.action == QLatin1String("SELL"))
        side = Side::Sell;
    else
        problem = QStringLiteral("action \"%1\" is not BUY or SELL").arg(call.action);
    if (problem.isEmpty()) {
        if (call.orderType == QLatin1String("MKT"))
            kind = Kind::Market;
        else if (call.orderType == QLatin1String("LMT"))
            kind = Kind::Limit;
        else if (call.orderType == QLatin1String("STP"))
            kind = Kind::Stop;
        else
            problem =
                QStringLiteral("order type \"%1\" is not MKT, LMT or STP").arg(call.orderType);
    }
    if (problem.isEmpty() && kind == Kind::Limit && !priceOk)
        problem = QStringLiteral("a limit order needs a positive price");
    if (problem.isEmpty() && kind == Kind::Stop && !auxOk)
        problem = QStringLiteral("a stop order needs a positive auxPrice");
    if (problem.isEmpty())
        problem = paper::quantityLimitReason(call.secType, call.quantity);
    if (problem.isEmpty() && kind == Kind::Limit)
        problem = paper::priceLimitReason(QStringLiteral("limit"), call.price);
    if (problem.isEmpty() && kind == Kind::Stop)
        problem = paper::priceLimitReason(QStringLiteral("stop"), call.auxPrice);
    // Off-tick prices are refused only when the catalog gives the terms. Without it they are let
    // through and rounded to a tick further down.
    if (problem.isEmpty() && terms && kind == Kind::Limit)
        problem = terms->offTickReason(QStringLiteral("limit"), call.price);
    if (problem.isEmpty() && terms && kind == Kind::Stop)
        problem = terms->offTickReason(QStringLiteral("stop"), call.auxPrice);
    if (!problem.isEmpty()) {
        reject(id, sid, orderId, paper::kOrderRefused, problem, out);
        return;
    }
    // Asked after the order's own checks, so a malformed order is told what is wrong with it even
    // while the market is closed.
    if (const QString closed = closedNow(call.secType, nowMs); !closed.isEmpty()) {
        reject(id, sid, orderId, paper::kMarketClosed, closed, out);
        out.blotter << QStringLiteral("%1 order %2 rejected: %3")
                           .arg(session.label)
                           .arg(orderId)
                           .arg(closed);
        return;
    }
    std::optional<paper::ExitPlan> exits;
    if (call.exits) {
        qint64 ticksPerPoint = terms ? terms->ticksPerPoint : 0;
        if (ticksPerPoint == 0) {
            // Without the catalog's terms the tick size comes from the instrument if it is known,
            // else from the quote it would start with. The instrument is not created for this,
            // because the order can still be refused.
            const auto known = m_instruments.find(Key{call.symbol, call.secType});
            ticksPerPoint = known != m_instruments.end()
                                ? known->second.quote.ticksPerPoint
                                : startQuote(call.symbol, call.secType).ticksPerPoint;
        }
        // Its own exit ids are taken by now: only those used before count.
        const paper::ExitCheck check =
            paper::checkExits(*call.exits, orderId, side == Side::Buy, closing, ticksPerPoint,
                              [&](qint32 exitId) { return usedBefore.contains(exitId); });
        if (!check.problem.isEmpty()) {
            reject(id, sid, orderId, paper::kOrderRefused, check.problem, out);
            return;
        }
        exits = check.plan;
    }
    const paper::PositionBook::Key position =
        paper::PositionBook::keyOf(call.symbol, call.secType, call.expiry);
    if (closing) {
        if (const QString refusal = closingRefusal(position, side); !refusal.isEmpty()) {
            reject(id, sid, orderId, paper::kNoPositionToClose, refusal, out);
            return;
        }
    }

    // From here the instrument counts as live, though no order stands on it yet. A way out that
    // attaches none therefore has to call noteIfIdle, or the instrument would keep a place under
    // the limit for good.
    Instrument* inst = instrument(call.symbol, call.secType, terms ? terms->ticksPerPoint : 0);
    if (!inst) {
        reject(id, sid, orderId, paper::kLimitReached,
               QStringLiteral("limit of %1 live instruments reached").arg(m_limits.instruments),
               out);
        return;
    }
    WorkingOrder order;
    order.session = sid;
    order.orderId = orderId;
    order.side = side;
    order.kind = kind;
    order.quantity = call.quantity;
    order.expiry = call.expiry;
    order.instrument = inst;
    order.position = position;
    order.closing = closing;
    order.exits = exits;
    // Run and group are copied into the order: a later orderGroup changes what new orders join,
    // not where this one belongs.
    order.run = session.run;
    order.group = session.group;
    if (kind != Kind::Market) {
        // The level in ticks; one between two ticks is rounded the way that
        // never fills or triggers before the given price is reached.
        const float level = kind == Kind::Limit ? call.price : call.auxPrice;
        const double tpp = static_cast<double>(inst->quote.ticksPerPoint);
        // The cap keeps the product within what llround can return as a 64-bit integer.
        const double x = std::min(static_cast<double>(level) * tpp, 1e15);
        const auto nearest = static_cast<qint64>(std::llround(x));
        // At 4 ticks a point 4990.10 is 19960.4 ticks. A buy limit takes 19960 and a sell stop
        // too; a sell limit and a buy stop take 19961. Rounded the other way, a buy limit would
        // fill at an ask of 4990.25, above its price.
        const bool roundUp = (kind == Kind::Limit) == (side == Side::Sell);
        // A price on a tick is recognised by turning the nearest tick back into a float. 10.10 as
        // a float is slightly more than 10.1, so at 100 ticks a point x lies just above 1010 and a
        // plain ceil would give 1011, one tick off.
        if (static_cast<float>(static_cast<double>(nearest) / tpp) == level)
            order.threshold = nearest;
        else
            order.threshold = static_cast<qint64>(roundUp ? std::ceil(x) : std::floor(x));
        order.limit = kind == Kind::Limit ? call.price : 0;
        order.trigger = kind == Kind::Stop ? call.auxPrice : 0;
    }
    order.exchange = call.exchange;
    order.submittedMs = nowMs;
    // An order that joins a group which has already had its fill is still taken and recorded, then
    // cancelled below. It is not priced, so it cannot fill first.
    const bool cancelledAtOnce = order.group && session.groupSpent;
    const auto atOnce = cancelledAtOnce ? std::nullopt : fillPrice(order, true);
    // Only an order that would rest counts against the working limits.
    if (!cancelledAtOnce && !atOnce) {
        QString limit;
        if (session.working.size() >= static_cast<size_t>(m_limits.workingPerSession))
            limit = QStringLiteral("limit of %1 working orders per session reached")
                        .arg(m_limits.workingPerSession);
        else if (m_working.size() >= static_cast<size_t>(m_limits.working))
            limit = QStringLiteral("limit of %1 working orders in the market reached")
                        .arg(m_limits.working);
        else if (session.working.empty() && !roomForWorkingSession())
            limit = QStringLiteral("limit of %1 sessions with a working order reached")
                        .arg(m_limits.sessions);
        if (!limit.isEmpty()) {
            noteIfIdle(*inst);
            reject(id, sid, orderId, paper::kLimitReached, limit, out);
            return;
        }
    }

    if (m_account) {
        paper::OrderRecord record = recordOf(session, call, inst->quote.ticksPerPoint);
        // The rounded level is recorded in ticks, so restore puts the order back at the same
        // threshold without rounding again.
        if (kind == Kind::Limit)
            record.limitTicks = order.threshold;
        else if (kind == Kind::Stop)
            record.triggerTicks = order.threshold;
        // The number the report of this order takes next. Nothing may report in between, or the
        // account and the reports would number the changes differently.
        record.changed = m_changes + 1;
        record.closing = closing;
        record.exits = exits;
        if (!journaled(session, out) || !m_account->recordOrder(record)) {
            // Never worked: the id is not taken, nothing is kept.
            journalFailed(QStringLiteral("order %1").arg(orderId), out);
            session.highestId = highestBefore;
            --m_ordersTaken;
            noteIfIdle(*inst);
            refuseOrder(id, orderId, paper::kAccountFailed,
                        QStringLiteral("the account could not record the order: %1")
                            .arg(m_account->errorString()),
                        out);
            return;
        }
    }
    // Sequence numbers give the order of arrival: apply sorts by them, so the earlier of two
    // orders reached in one step fills first.
    const quint64 seq = m_nextSeq++;
    m_working.emplace(seq, order);
    ++inst->working;
    // Asked before the order is entered: afterwards the session is never empty and would not be
    // counted as a working one.
    if (session.working.empty())
        ++m_workingSessions;
    session.working.emplace(orderId, seq);
    if (order.group)
        m_groups[groupOf(order)].insert(seq);
    if (closing)
        m_book.addClosing(position, seq, order.quantity);
    m_book.noteExchange(position, call.exchange);

    report(sid, orderId, State::Submitted, 0, order.quantity, 0, out);
    if (m_observer)
        m_observer->orderWorking(viewOf(seq, m_working.at(seq)));
    QString levels;
    if (kind == Kind::Limit)
        levels = QStringLiteral(" limit %1").arg(formatPrice(call.price));
    else if (kind == Kind::Stop)
        levels = QStringLiteral(" stop %1").arg(formatPrice(call.auxPrice));
    out.blotter << QStringLiteral("%1 order %2 submitted: %3 %4 %5 %6 %7 %8 %9%10 %11%12")
                       .arg(session.label)
                       .arg(orderId)
                       .arg(call.action)
                       .arg(order.quantity)
                       .arg(printable(call.symbol), printable(call.secType), printable(call.expiry),
                            printable(call.exchange), call.orderType, levels,
                            order.group ? QStringLiteral("group %1").arg(*order.group)
                                        : QStringLiteral("no group"),
                            closing ? QStringLiteral(", closing") : QString());

    if (cancelledAtOnce) {
        cancel(seq, QStringLiteral("an order of group %1 has already filled").arg(*order.group),
               out);
        return;
    }
    if (atOnce) {
        fill(seq, atOnce->first, atOnce->second, out);
        return;
    }
    WorkingOrder& resting = m_working.at(seq);
    // The book entry and the resting flag go together: removeWorking takes an order out of the
    // book only when the flag is set, and the market orders and cancelled ones above never get
    // there.
    inst->book.add(triggerOf(resting), resting.threshold, seq);
    resting.resting = true;
}

// Answers an order that leaves no record: an error and a Rejected status straight to the client.
// It bypasses report, so no change is counted and nothing is kept for a catch-up.
void PaperMarket::refuseOrder(ClientId client, qint32 orderId, qint32 code, const QString& message,
                              MarketOutput& out) const {
    send(client, protocol::Error{orderId, code, message}, out);
    protocol::OrderStatus status{orderId, stateName(int(State::Rejected)), 0, 0, 0};
    const auto found = m_clients.find(client);
    if (found != m_clients.end() && !m_sessions.at(found->second.session).name.isEmpty())
        status.reason = message;
    send(client, status, out);
}

// Rejects an order whose id is taken already. The record submit prepared gets its reason and
// change number and goes to the account before the client is told. If that fails the client is
// told all the same, and report keeps the status in memory for the next catch-up.
void PaperMarket::reject(ClientId client, SessionId session, qint32 orderId, qint32 code,
                         const QString& message, MarketOutput& out) {
    bool recorded = true;
    if (m_pendingReject) {
        Session& s = m_sessions.at(session);
        m_pendingReject->reason = message;
        m_pendingReject->changed = m_changes + 1;
        recorded = journaled(s, out) && m_account->recordReject(*m_pendingReject);
        if (!recorded)
            journalFailed(QStringLiteral("the rejection of order %1").arg(orderId), out);
    }
    send(client, protocol::Error{orderId, code, message}, out);
    report(session, orderId, State::Rejected, 0, 0, 0, out, message, recorded);
}

// A buy watches the ask and a sell the bid. Limits wait for the price to come towards them, stops
// for it to move against them. The four cases have to agree with the conditions in fillPrice,
// which is asked again for each order the book reports.
OrderBook::Trigger PaperMarket::triggerOf(const WorkingOrder& order) {
    const bool buy = order.side == Side::Buy;
    if (order.kind == Kind::Limit)
        return buy ? OrderBook::Trigger::AskAtOrBelow : OrderBook::Trigger::BidAtOrAbove;
    return buy ? OrderBook::Trigger::AskAtOrAbove : OrderBook::Trigger::BidAtOrBelow;
}

// The price an order fills at now, as a float for the wire and in ticks for the books, or nothing
// while its level is not reached. A market order always gets a price. Buys trade at the ask, sells
// at the bid.
std::optional<std::pair<float, qint64>> PaperMarket::fillPrice(const WorkingOrder& order,
                                                               bool onArrival) const {
    const Quote& q = order.instrument->quote;
    const bool buy = order.side == Side::Buy;
    const std::pair<float, qint64> touch =
        buy ? std::pair{q.ask(), q.askTicks} : std::pair{q.bid(), q.bidTicks};
    switch (order.kind) {
    case Kind::Market:
        return touch;
    case Kind::Limit:
        // An arriving limit gets the better price of the market, a resting one its own limit. With
        // the ask at 4990.25, a buy limit of 4991.00 fills on arrival at 4990.25; one resting at
        // 4989.00 fills at 4989.00 when the ask falls to 4988.75.
        if (buy ? q.askTicks <= order.threshold : q.bidTicks >= order.threshold)
            return onArrival ? touch : std::pair{order.limit, order.threshold};
        return std::nullopt;
    case Kind::Stop:
        // A stop fills at the quote and not at its trigger, so a move of several ticks can fill it
        // at a worse price than the trigger.
        if (buy ? q.askTicks >= order.threshold : q.bidTicks <= order.threshold)
            return touch;
        return std::nullopt;
    }
    return std::nullopt;
}

QString PaperMarket::labelOf(SessionId session) const {
    const auto found = m_sessions.find(session);
    return found == m_sessions.end() ? QStringLiteral("session %1").arg(session)
                                     : found->second.label;
}

QString PaperMarket::describe(const WorkingOrder& order) const {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL"))
        .arg(order.quantity)
        .arg(printable(order.instrument->symbol), printable(order.instrument->secType));
}

// Carries out one fill in a strict order: the account, the position, the reports, the removal,
// then whatever the fill ends or starts. It returns false when the order is no longer working or
// the account refuses the write, in which case the order stays as it was. A closing order
// cancelled for want of a position counts as dealt with and gives true.
bool PaperMarket::fill(quint64 seq, float price, qint64 priceTicks, MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return false;
    // A copy, not a reference: the entry is erased by removeWorking below while the order is still
    // needed for its group, its position and the blotter.
    const WorkingOrder order = found->second;
    // A closing order fills what the position holds, never more.
    qint32 quantity = order.quantity;
    QString rest;
    if (order.closing) {
        // A closing SELL of 5 against a long position of 3 fills 3. It ends as Cancelled with 3
        // filled, and the reason says that the rest went.
        quantity = closable(order);
        if (quantity == 0) {
            cancelClosing(seq, out);
            return true;
        }
        if (quantity < order.quantity)
            rest = QStringLiteral("the position in %1 was %2: filled %3 of %4, the rest cancelled")
                       .arg(contractText(order.position), positionText(m_book.net(order.position)))
                       .arg(quantity)
                       .arg(order.quantity);
    }
    const auto session = m_sessions.find(order.session);
    // An entry that fills whole places its exits in the same step; closing
    // orders carry none, so an entry never fills in part.
    const std::vector<WorkingOrder> exits = order.exits && rest.isEmpty()
                                                ? planExits(order, priceTicks, quantity)
                                                : std::vector<WorkingOrder>();
    const qint64 fee = m_behaviour.fees.feeMicros(order.instrument->symbol, quantity);
    if (m_account) {
        paper::FillWrite write;
        write.orderId = order.orderId;
        write.quantity = quantity;
        write.priceTicks = priceTicks;
        write.atMs = m_clock();
        // With m_changes at 40 the fill is stamped 41, the target 42 and the stop 43. The reports
        // below have to come in that same order, as each takes the next number.
        write.change = m_changes + 1;
        write.reason = rest;
        write.feeMicros = fee;
        // Stamped as they are reported: the fill, then the target, then the stop.
        for (const WorkingOrder& exit : exits)
            write.placed.push_back(exitRecord(exit, m_changes + 2 + qint64(write.placed.size())));
        if (session != m_sessions.end())
            write.session = session->second.journalName;
        // Fill and exits go to the account in one call, before anything changes in memory. A
        // failure here can therefore simply return: position, group and client have seen nothing
        // yet.
        if (session == m_sessions.end() || !m_account->recordFill(write)) {
            journalFailed(QStringLiteral("the fill of order %1").arg(order.orderId), out);
            return false;
        }
    }
    paper::FillRecord record;
    record.atMs = m_clock ? m_clock() : 0;
    if (session != m_sessions.end()) {
        record.session = session->second.journalName;
        record.client = session->second.clientName;
    }
    record.orderId = order.orderId;
    record.action = order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    record.symbol = order.instrument->symbol;
    record.secType = order.instrument->secType;
    record.month = std::get<2>(order.position);
    record.ticksPerPoint = order.instrument->quote.ticksPerPoint;
    record.priceTicks = priceTicks;
    record.quantity = quantity;
    record.feeMicros = fee;
    m_book.applyFill(record);

    WorkingOrder filled = order;
    filled.quantity = quantity;
    // The group's other orders as they stand before the fill: exits placed
    // in the same group are the entry's own, not partners its fill ends.
    std::set<quint64> partners;
    if (order.group) {
        if (const auto group = m_groups.find(groupOf(order)); group != m_groups.end())
            partners = group->second;
        partners.erase(seq);
    }
    std::vector<quint64> placed;
    // The blotter tells the fill before the exits placed at it, as the wire does.
    const qsizetype fillLine = out.blotter.size();
    if (rest.isEmpty()) {
        report(order.session, order.orderId, State::Filled, quantity, 0, price, out);
        placed = placeExits(order.orderId, exits, out);
    } else {
        if (session != m_sessions.end() && session->second.holder != 0)
            send(session->second.holder,
                 protocol::Error{order.orderId, paper::kClosingCancelled, rest}, out);
        report(order.session, order.orderId, State::Cancelled, quantity, 0, price, out, rest);
    }
    out.blotter.insert(
        fillLine,
        QStringLiteral("%1 order %2 filled: %3 at %4%5%6")
            .arg(labelOf(order.session))
            .arg(order.orderId)
            .arg(describe(filled), formatPrice(price),
                 fee == 0 ? QString()
                          : QStringLiteral(", fee %1").arg(paper::FeeSchedule::formatMoney(fee)),
                 rest.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(rest)));
    // The observer hears of the fill before removeWorking tells it that the order has ended. The
    // view carries the quantity filled, which for a closing order can be less than was ordered.
    if (m_observer) {
        const WorkingOrderView view = viewOf(seq, filled);
        m_observer->orderFilled(FillView{seq, view.session, view.client, view.orderId, view.action,
                                         view.quantity, view.symbol, view.secType, view.expiry,
                                         view.exchange, order.instrument->quote.ticksPerPoint,
                                         price, priceTicks, fee});
    }
    // The order leaves before its partners are cancelled and the closing orders checked, so
    // neither step meets the filled order as one still working.
    removeWorking(seq);
    if (order.group) {
        for (const quint64 other : partners)
            cancel(
                other,
                QStringLiteral("order %1 of group %2 filled").arg(order.orderId).arg(*order.group),
                out);
        // The group is spent only if the session is still in the same run and group. A client that
        // has moved on to another group must not have its new orders cancelled for an old fill.
        if (session != m_sessions.end() && session->second.run == order.run &&
            session->second.group == order.group)
            session->second.groupSpent = true;
    }
    // Whoever traded it, the position moved: the closing orders on it that
    // it no longer lets fill go.
    checkClosing(order.position, out);
    settleExits(placed, out);
    return true;
}

void PaperMarket::cancel(quint64 seq, const QString& why, MarketOutput& out,
                         std::optional<qint32> code) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    // A reference into m_working, so removeWorking has to stay the last step here: the entry is
    // gone after it.
    const WorkingOrder& order = found->second;
    // Cancelled all the same: an exit must not outlive its partner's fill.
    const auto session = m_sessions.find(order.session);
    const bool recorded = session != m_sessions.end() &&
                          m_account->recordCancel(session->second.journalName, order.orderId,
                                                  m_clock(), why, m_changes + 1);
    if (!recorded)
        journalFailed(QStringLiteral("the cancel of order %1").arg(order.orderId), out);
    // The error goes out ahead of the status, and only when the caller gives a code. A cancel by a
    // group's fill or through cancelOrder gives none, so the client sees the Cancelled status
    // alone.
    if (code && session != m_sessions.end() && session->second.holder != 0)
        send(session->second.holder, protocol::Error{order.orderId, *code, why}, out);
    report(order.session, order.orderId, State::Cancelled, 0, 0, 0, out, why, recorded);
    out.blotter << QStringLiteral("%1 order %2 cancelled: %3 (%4)")
                       .arg(labelOf(order.session))
                       .arg(order.orderId)
                       .arg(describe(order), why);
    removeWorking(seq);
}

// The one place that undoes what submit and restore set up for a working order: its group, its
// book entry, its closing quantity and the counts of its instrument and session. An index added
// there needs its removal here. A sequence already gone is ignored.
void PaperMarket::removeWorking(quint64 seq) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    WorkingOrder& order = found->second;
    if (order.group) {
        const auto group = m_groups.find(groupOf(order));
        if (group != m_groups.end()) {
            group->second.erase(seq);
            // Empty groups are erased, so that counts tells the groups with working orders and the
            // map does not grow with each group ever used.
            if (group->second.empty())
                m_groups.erase(group);
        }
    }
    Instrument* inst = order.instrument;
    if (order.resting)
        inst->book.remove(triggerOf(order), order.threshold, seq);
    if (order.closing)
        m_book.removeClosing(order.position, seq, order.quantity);
    --inst->working;
    if (const auto session = m_sessions.find(order.session); session != m_sessions.end()) {
        session->second.working.erase(order.orderId);
        if (session->second.working.empty()) {
            --m_workingSessions;
            m_spent.push_back(order.session);
        }
    }
    m_working.erase(found);
    // Comes after the count has gone down, or the instrument would still look used; the pointer
    // was copied out before the order was erased.
    noteIfIdle(*inst);
    if (m_observer)
        m_observer->orderEnded(seq);
}

bool PaperMarket::isWorking(SessionId session, qint32 orderId) const {
    const auto found = m_sessions.find(session);
    return found != m_sessions.end() && found->second.working.contains(orderId);
}

// ---- Steps ----

Quote PaperMarket::moved(const Quote& quote, int ticks) const {
    // Shifts the bid by some ticks, held within the volatility, and sets the ask one tick above
    // it. Sizes stay as they are. A wider spread, as a recorded quote may have, closes to one tick
    // with the first move.
    Quote next = quote;
    const int most = std::max(1, m_behaviour.volatility);
    ticks = std::clamp(ticks, -most, most);
    // A price never reaches zero: a move down stops at one tick.
    if (next.bidTicks + ticks < 1)
        ticks = static_cast<int>(std::min<qint64>(0, 1 - next.bidTicks));
    if (ticks == 0)
        return next;
    next.bidTicks += ticks;
    next.askTicks = next.bidTicks + 1;
    // Up: the old ask traded and is the new bid; down: the old bid traded and
    // is the new ask. Last stays inside the spread.
    next.lastTicks = ticks > 0 ? next.bidTicks : next.askTicks;
    return next;
}

// One step of the random walk. The new quotes are gathered first and handed to apply together, so
// orders meet the market as it is after the step. Idle instruments neither move nor draw.
MarketOutput PaperMarket::step() {
    ++m_steps;
    std::vector<std::pair<Instrument*, Quote>> next;
    next.reserve(m_instruments.size());
    // Asked once a step: futures, and everything else (stocks).
    const bool futuresTrade = tradingNow(kFuture);
    const bool othersTrade = tradingNow(QString());
    for (auto& [key, inst] : m_instruments) {
        if (inst.idleSince != 0)
            continue;
        // Four draws per live instrument every step, used or not, so one
        // instrument's path does not depend on what the others drew.
        const quint32 direction = m_random();
        const quint32 bidDraw = m_random();
        const quint32 askDraw = m_random();
        const quint32 tradeDraw = m_random();
        const bool future = inst.secType == kFuture;
        if (!(future ? futuresTrade : othersTrade))
            continue; // its market is closed: it stands still
        // Evenly from -volatility to +volatility: 1 is the one-tick walk.
        const auto most = static_cast<quint32>(std::max(1, m_behaviour.volatility));
        // The remainder has 2 * most + 1 values: at a volatility of 2, direction % 5 is 0 to 4 and
        // the move is -2 to +2.
        Quote q = moved(inst.quote,
                        static_cast<int>(direction % (2 * most + 1)) - static_cast<int>(most));
        // The lowest bit decides whether the size changes at all, about every second step; the
        // bits above it give the new size, so the two choices do not depend on each other.
        if ((bidDraw & 1) != 0)
            q.bidSize = bookSize(future, bidDraw >> 1);
        if ((askDraw & 1) != 0)
            q.askSize = bookSize(future, askDraw >> 1);
        // Looking at last alone would miss trades. From 101 bid, 102 ask, last 101, a move down
        // one tick gives 100 bid, 101 ask and last 101 again: a new trade at the same price, seen
        // only by the bid.
        if (q.lastTicks != inst.quote.lastTicks || q.bidTicks != inst.quote.bidTicks)
            q.lastSize = tradeSize(future, tradeDraw);
        next.emplace_back(&inst, q);
    }
    return apply(next);
}

// Moves chosen instruments by given amounts and draws no random numbers, so the walk afterwards
// goes on as if this had not happened. It does not ask for trading hours, leaves sizes alone and
// skips unknown or idle instruments. Of two moves for one instrument the later counts.
MarketOutput PaperMarket::step(const std::vector<InstrumentMove>& moves) {
    ++m_steps;
    std::map<Key, int> wanted;
    for (const InstrumentMove& move : moves)
        wanted[Key{move.symbol, move.secType}] = move.ticks;
    std::vector<std::pair<Instrument*, Quote>> next;
    for (const auto& [key, ticks] : wanted) {
        const auto found = m_instruments.find(key);
        if (found == m_instruments.end() || found->second.idleSince != 0)
            continue;
        next.emplace_back(&found->second, moved(found->second.quote, ticks));
    }
    return apply(next);
}

// Sets the quotes first, for all instruments given, then looks for the orders they reach. What
// fills is decided from the quotes before the first fill is carried out, so one fill cannot change
// the price of another in the same step.
MarketOutput PaperMarket::apply(const std::vector<std::pair<Instrument*, Quote>>& next) {
    MarketOutput out;
    std::vector<Instrument*> priced;
    for (const auto& [inst, q] : next) {
        const Quote old = inst->quote;
        inst->quote = q;
        // A recorded quote may move the ask alone.
        if (q.bidTicks != old.bidTicks || q.askTicks != old.askTicks)
            priced.push_back(inst);
        if (inst->subscribers.empty())
            continue;
        // The lines are built once for all subscribers, so their ticker id stays 0 here; each
        // subscriber entry brings the id its own client uses.
        TickFanout fanout;
        if (q.bidSize != old.bidSize)
            fanout.lines.emplace_back(protocol::SizeTick{0, 0, q.bidSize});
        if (q.bidTicks != old.bidTicks)
            fanout.lines.emplace_back(protocol::PriceTick{0, 1, q.bid()});
        if (q.askTicks != old.askTicks)
            fanout.lines.emplace_back(protocol::PriceTick{0, 2, q.ask()});
        if (q.askSize != old.askSize)
            fanout.lines.emplace_back(protocol::SizeTick{0, 3, q.askSize});
        if (q.lastTicks != old.lastTicks)
            fanout.lines.emplace_back(protocol::PriceTick{0, 4, q.last()});
        if (q.lastSize != old.lastSize)
            fanout.lines.emplace_back(protocol::SizeTick{0, 5, q.lastSize});
        if (fanout.lines.empty())
            continue;
        // Subscribers are connected clients: subscriptions end when a client goes.
        fanout.subscribers.assign(inst->subscribers.begin(), inst->subscribers.end());
        out.ticks.push_back(std::move(fanout));
    }

    // What the new prices reach, in the order the orders were submitted.
    std::vector<quint64> reachedSeqs;
    for (Instrument* inst : priced)
        inst->book.reached(inst->quote.bidTicks, inst->quote.askTicks, reachedSeqs);
    // The books answer one instrument after another, so the sort is what puts orders of different
    // instruments back in the order they came.
    std::sort(reachedSeqs.begin(), reachedSeqs.end());
    // One fill per group: a stop before anything else, else the earliest.
    using Candidate = std::pair<quint64, std::pair<float, qint64>>;
    std::map<GroupKey, Candidate> groupWinner;
    std::vector<Candidate> fills;
    for (const quint64 seq : reachedSeqs) {
        const WorkingOrder& order = m_working.at(seq);
        const auto price = fillPrice(order, false);
        if (!price)
            continue;
        const Candidate candidate{seq, *price};
        if (!order.group) {
            fills.push_back(candidate);
            continue;
        }
        // Sequences come in ascending order, so the first one seen is the group's earliest. A stop
        // displaces it only if it is not a stop itself: with a limit at 10 and stops at 12 and 14
        // all reached, 12 fills.
        const auto [it, first] = groupWinner.try_emplace(groupOf(order), candidate);
        if (!first && order.kind == Kind::Stop && m_working.at(it->second.first).kind != Kind::Stop)
            it->second = candidate;
    }
    for (const auto& [key, candidate] : groupWinner)
        fills.push_back(candidate);
    std::sort(fills.begin(), fills.end());
    for (const auto& [seq, price] : fills)
        fill(seq, price.first, price.second, out); // skips one its group's fill cancelled
    publishPositions(out);
    forgetSpentSessions();
    forgetIdleInstruments();
    return out;
}

// ---- The account ----

void PaperMarket::setAccount(paper::Account* account, std::function<qint64()> clock) {
    // Changes where the market writes; nullptr means an account in memory. This belongs before the
    // first connection: a session marked journaled is taken to be recorded, and a new account
    // would not know it. An own account is destroyed when another takes over, and its history with
    // it.
    if (!account) {
        if (!m_ownAccount) {
            m_ownAccount = std::make_unique<paper::Account>();
            if (!m_ownAccount->openInMemory())
                qFatal("paper market: %s", qPrintable(m_ownAccount->errorString()));
        }
        account = m_ownAccount.get();
    }
    m_account = account;
    if (m_account != m_ownAccount.get())
        m_ownAccount.reset();
    if (clock)
        m_clock = std::move(clock);
    // Read after the clock is replaced, since it is the new clock that has to tell this run from
    // earlier ones. An empty clock leaves the one in use.
    m_runId = m_clock();
}

// Makes sure that the session stands in the account before an order or group refers to it, and
// writes it once. After a failure the flag stays off and the next call tries again.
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

void PaperMarket::journalFailed(const QString& what, MarketOutput& out) const {
    out.blotter
        << QStringLiteral("account: could not record %1: %2").arg(what, m_account->errorString());
}

void PaperMarket::journalFailed(const QString& what, SessionOpening& opening) const {
    opening.blotter
        << QStringLiteral("account: could not record %1: %2").arg(what, m_account->errorString());
}

// Copies the order as the client sent it, unparsed, so that a rejected one can be recorded with
// whatever was wrong in it. The status and the levels in ticks are left to the caller. A record
// prepared for a rejection has 0 ticks per point, as no instrument is settled at that point.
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
    record.updatedMs = record.submittedMs;
    return record;
}

// Brings back what was live: sessions, positions, last prices, then working orders. It reads from
// the account given, while fills and cancels at the end write to m_account, so setAccount has to
// come first with the same one. The market must still be empty.
QStringList PaperMarket::restore(const paper::Account& account) {
    QStringList blotter;
    // Change numbers go on from the account's last one, so those given from now on are higher than
    // what a returning client may quote.
    m_changes = account.changeMark();
    // What is live only: the sessions with a working order come back now,
    // any other when it connects.
    QHash<QString, SessionId> byName;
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
    // Prices come before the orders, which then meet the quote the market stopped at. Without one
    // an order's instrument begins at startQuote, and the jump could fill it.
    const std::vector<paper::LastPrice> lastPrices = account.lastPrices();
    for (const paper::LastPrice& last : lastPrices) {
        auto [it, made] = m_instruments.try_emplace(Key{last.symbol, last.secType});
        Instrument& inst = it->second;
        inst.symbol = last.symbol;
        inst.secType = last.secType;
        inst.quote = Quote{last.ticksPerPoint, last.bidTicks, last.askTicks, last.lastTicks,
                           last.bidSize,       last.askSize,  last.lastSize};
        // Nothing uses the instrument yet, so it goes idle at once; the loop over the orders wakes
        // those that have one.
        noteIfIdle(inst);
    }
    std::vector<quint64> atOnce; // market orders caught between their record and fill
    int working = 0;
    for (const paper::OrderRecord& record : account.workingOrders()) {
        const SessionId sid = byName.value(record.session, 0);
        if (sid == 0)
            continue;
        auto [it, made] = m_instruments.try_emplace(Key{record.symbol, record.secType});
        Instrument& inst = it->second;
        if (made) {
            inst.symbol = record.symbol;
            inst.secType = record.secType;
            inst.quote = startQuote(record.symbol, record.secType, record.ticksPerPoint);
        } else if (inst.idleSince != 0) {
            // Woken by hand and not through instrument: the limit on live instruments is not
            // applied, so an order taken before the restart is not lost to it.
            m_idle.erase(inst.idleSince);
            inst.idleSince = 0;
        }
        WorkingOrder order;
        order.session = sid;
        order.orderId = record.orderId;
        order.side = record.action == QLatin1String("SELL") ? Side::Sell : Side::Buy;
        order.kind = record.orderType == QLatin1String("LMT")   ? Kind::Limit
                     : record.orderType == QLatin1String("STP") ? Kind::Stop
                                                                : Kind::Market;
        order.quantity = record.quantity - record.filled;
        order.expiry = record.expiry;
        order.instrument = &inst;
        order.position = paper::PositionBook::keyOf(record.symbol, record.secType, record.expiry);
        order.closing = record.closing;
        order.exits = record.exits;
        order.run = record.run;
        order.group = record.group;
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
        if (m_sessions.at(sid).working.empty())
            ++m_workingSessions;
        m_sessions.at(sid).working.emplace(order.orderId, seq);
        m_book.noteExchange(order.position, order.exchange);
        if (order.group)
            m_groups[groupOf(order)].insert(seq);
        if (order.closing)
            m_book.addClosing(order.position, seq, order.quantity);
        // A market order never rests in the book. It waits until all orders are back, because its
        // fill has to find its group's partners and the closing orders on its position.
        if (order.kind == Kind::Market) {
            atOnce.push_back(seq);
        } else {
            inst.book.add(triggerOf(order), order.threshold, seq);
            m_working.at(seq).resting = true;
        }
        ++working;
    }
    MarketOutput out;
    for (const quint64 seq : atOnce) {
        const auto found = m_working.find(seq); // a closing one may have gone meanwhile
        if (found == m_working.end())
            continue;
        // Only market orders are in this list and fillPrice always has a price for them, so it is
        // used without a check.
        const auto price = fillPrice(found->second, true);
        fill(seq, price->first, price->second, out);
    }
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
    blotter << out.blotter;
    forgetSpentSessions();
    forgetIdleInstruments();
    return blotter;
}

// The counterpart of the prices restore reads back. Idle instruments are included, so they too go
// on from where they stood.
std::vector<paper::LastPrice> PaperMarket::lastPrices() const {
    std::vector<paper::LastPrice> prices;
    prices.reserve(m_instruments.size());
    for (const auto& [key, inst] : m_instruments) {
        const Quote& q = inst.quote;
        prices.push_back(paper::LastPrice{inst.symbol, inst.secType, q.ticksPerPoint, q.bidTicks,
                                          q.askTicks, q.lastTicks, q.bidSize, q.askSize,
                                          q.lastSize});
    }
    return prices;
}

// ---- Output ----

void PaperMarket::send(ClientId client, protocol::Event event, MarketOutput& out) const {
    // Events for a client that has gone are dropped, so callers need not check. An order's state
    // is not lost by that: a named session gets it from the catch-up when it returns.
    if (m_clients.contains(client))
        out.events.push_back(Delivery{client, std::move(event)});
}

protocol::OrderStatus PaperMarket::statusOf(qint32 orderId, State state, qint32 filled,
                                            qint32 remaining, float price, const QString& reason,
                                            bool withReason) {
    protocol::OrderStatus status{orderId, stateName(static_cast<int>(state)), filled, remaining,
                                 price};
    // A reason goes out only with an order that ended without filling whole, and only when asked
    // for: report passes false for protocol 1 sessions.
    if (withReason && (state == State::Cancelled || state == State::Rejected))
        status.reason = reason;
    return status;
}

void PaperMarket::report(SessionId session, qint32 orderId, State state, qint32 filled,
                         qint32 remaining, float price, MarketOutput& out, const QString& reason,
                         bool recorded) {
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return;
    Session& s = found->second;
    // Counted even with nobody connected and when the account failed to write. The writers stamp
    // their record with m_changes + 1 beforehand, so each record needs exactly one report to
    // follow it.
    nextChange();
    const bool named = !s.name.isEmpty();
    // The status is kept with its reason until the account holds a newer one for the order;
    // connectSession then puts it over the account's. A later change that is recorded removes it.
    if (!recorded)
        s.unrecorded[orderId] = statusOf(orderId, state, filled, remaining, price, reason, true);
    else
        s.unrecorded.erase(orderId);
    // Protocol 1 sessions have no name, and no reasons in their statuses.
    if (s.holder != 0)
        send(s.holder, statusOf(orderId, state, filled, remaining, price, reason, named), out);
}

// ---- For the console ----

std::vector<InstrumentView> PaperMarket::instruments() const {
    std::vector<InstrumentView> views;
    views.reserve(m_instruments.size());
    for (const auto& [key, inst] : m_instruments)
        views.push_back(InstrumentView{inst.symbol, inst.secType, inst.quote, inst.idleSince == 0});
    return views;
}

bool PaperMarket::isLive(const QString& symbol, const QString& secType) const {
    const auto found = m_instruments.find(Key{symbol, secType});
    return found != m_instruments.end() && found->second.idleSince == 0;
}

WorkingOrderView PaperMarket::viewOf(quint64 seq, const WorkingOrder& order) const {
    return viewOf(seq, order, clientOf(order.session));
}

WorkingOrderView PaperMarket::viewOf(quint64 seq, const WorkingOrder& order,
                                     const QString& client) const {
    WorkingOrderView view;
    view.sequence = seq;
    view.session = order.session;
    view.client = client;
    view.orderId = order.orderId;
    view.action = order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    view.quantity = order.quantity;
    view.symbol = order.instrument->symbol;
    view.secType = order.instrument->secType;
    view.expiry = order.expiry;
    view.exchange = order.exchange;
    // Indexed by Kind, so the texts have to stay in that enum's order: Market, Limit, Stop.
    static const QString types[] = {QStringLiteral("MKT"), QStringLiteral("LMT"),
                                    QStringLiteral("STP")};
    view.orderType = types[static_cast<int>(order.kind)];
    view.price = order.limit;
    view.auxPrice = order.trigger;
    view.group = order.group;
    view.submittedMs = order.submittedMs;
    view.closing = order.closing;
    return view;
}

std::vector<WorkingOrderView> PaperMarket::workingOrders() const {
    std::vector<WorkingOrderView> views;
    views.reserve(m_working.size());
    // Orders come in runs of one session: its name is looked up once a run.
    SessionId session = 0;
    QString client;
    for (const auto& [seq, order] : m_working) {
        if (order.session != session) {
            session = order.session;
            client = clientOf(session);
        }
        views.push_back(viewOf(seq, order, client));
    }
    return views;
}

QString PaperMarket::clientOf(SessionId session) const {
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return QStringLiteral("session %1").arg(session);
    // The client's own name is preferred, and the session's label stands in when nothing printable
    // is left of it.
    const QString shown = printable(found->second.clientName);
    return shown.isEmpty() ? found->second.label : shown;
}

// Cancels an order from outside a client call and tidies up as handle does. An unknown session or
// an order that no longer works gives an empty output, which is how the caller can tell that
// nothing was cancelled.
MarketOutput PaperMarket::cancelOrder(SessionId session, qint32 orderId, const QString& why) {
    MarketOutput out;
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return out;
    const auto working = found->second.working.find(orderId);
    if (working == found->second.working.end())
        return out;
    cancel(working->second, why, out);
    publishPositions(out);
    forgetSpentSessions();
    forgetIdleInstruments();
    return out;
}

// Sessions and instruments are those in memory, idle ones included. ordersTaken also counts the
// rejected orders whose id was taken, but neither refused ones nor those restore brought back.
MarketCounts PaperMarket::counts() const {
    MarketCounts counts;
    counts.clients = static_cast<int>(m_clients.size());
    counts.sessions = static_cast<int>(m_sessions.size());
    for (const auto& [id, client] : m_clients)
        counts.subscriptions += static_cast<int>(client.subscriptions.size());
    counts.ordersTaken = m_ordersTaken;
    counts.instruments = static_cast<int>(m_instruments.size());
    counts.idleInstruments = static_cast<int>(m_idle.size());
    counts.workingOrders = static_cast<int>(m_working.size());
    counts.groups = static_cast<int>(m_groups.size());
    return counts;
}

} // namespace workstation
