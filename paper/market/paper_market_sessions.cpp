// The paper market's connections and sessions: taken up, caught up, let go
// and forgotten.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"
#include "paper/core/session_key.h"
#include "paper/market/paper_market_text.h"

#include <algorithm>

namespace protocol = workstation::protocol;

namespace paper {

using paper::printable;

// Ties short-lived connections to the sessions that outlast them: a client ends with its
// connection, while a session keeps its orders, label and history mark. Connecting looks for the
// session in memory, then in the account, then makes one, records it and gives it a holder and a
// catch-up. Disconnecting clears the holder and queues the session in m_spent; forgetSpentSessions
// then drops it, keeps it for its working orders or files it among the idle. Idle sessions are
// limited in number, because the account can give a named one back.
ClientId PaperMarket::newClient(SessionId session) {
    const ClientId id = m_nextClient++;
    m_clients.emplace(id, Client{session, {}});
    m_sessions.at(session).holder = id;
    return id;
}

SessionId PaperMarket::newSession(const QString& name, const QString& label) {
    const SessionId id = m_nextSession++;
    Session& session = m_sessions[id];
    session.name = name;
    session.label = label;
    if (!name.isEmpty())
        m_sessionsByName.insert(name, id);
    return id;
}

SessionId PaperMarket::sessionFrom(const paper::SessionRecord& record) {
    // Another run's protocol 1 session: kept while an order of it works.
    const bool unnamed = record.session.startsWith(QLatin1String("p1:"));
    // An earlier run's protocol 1 session gets no name, so nobody can resume it; journalName still
    // holds the record's own key for later writes to the account.
    const SessionId sid = newSession(unnamed ? QString() : record.session, QString());
    Session& session = m_sessions.at(sid);
    session.journalName = record.session;
    session.clientName = record.client;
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

// Looks in memory first, since a session there may know statuses the account lacks; a hit in the
// account is built into memory as a side effect. 0 means neither has it.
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
        // The mark is set to the number the next change will carry. It stays in memory alone until
        // connectSession sends it to the account, which the afresh flag makes it do. With m_keepMs
        // at 5000, a session last connected at 1000 is already too old at 6000.
        session.historyMark = m_changes + 1;
        session.run.clear();
        session.group.reset();
        session.afresh = true;
    }
    return sid;
}

// Takes the session out of both indexes before erasing it, as holderOf and trimIdleSessions use
// the ids they find there without checking them. It looks at neither holder nor working orders;
// that is up to the caller.
void PaperMarket::dropSession(std::map<SessionId, Session>::iterator it) {
    Session& s = it->second;
    if (s.idleSince != 0)
        m_idleSessions.erase(s.idleSince);
    if (!s.name.isEmpty())
        m_sessionsByName.remove(s.name);
    m_sessions.erase(it);
}

bool PaperMarket::roomForWorkingSession() const {
    return m_workingSessions < m_limits.sessions;
}

ClientId PaperMarket::connectClient() {
    const SessionId session = newSession(QString(), QString());
    const ClientId id = newClient(session);
    Session& s = m_sessions.at(session);
    s.label = QStringLiteral("client %1").arg(id);
    // A name no protocol 2 client can give (":" is not in a session's set).
    s.journalName = QStringLiteral("p1:%1:%2").arg(m_runId).arg(id);
    return id;
}

// Hands out the client last, so a refusal at either point returns without one. The account write
// comes before the holder is set: a session the account could not take is not given out.
SessionOpening PaperMarket::connectSession(const QString& sessionName, const QString& clientName,
                                           qint64 nowMs, const RunOpening& run) {
    // Kept, journaled and looked up by its key alone: the name resumes it.
    const QString name = paper::sessionKey(sessionName);
    SessionOpening opening;
    SessionId sid = findSession(name, nowMs);
    bool made = false;
    if (sid != 0) {
        Session& known = m_sessions.at(sid);
        if (known.holder != 0)
            opening.blotter << disconnectClient(known.holder, nowMs).blotter;
        opening.resumed = !known.afresh;
    } else {
        // A new session takes no room until it has a working order; it is
        // refused only while nothing more may work.
        if (!roomForWorkingSession()) {
            opening.refusal = protocol::Error{
                -1, terms::error::kLimitReached,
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
    // Disconnecting the old holder above may have filed this session as idle. It has to come out
    // before it is held again, since trimIdleSessions and forgetSessions drop idle sessions
    // without looking at the holder.
    if (session.idleSince != 0) {
        m_idleSessions.erase(session.idleSince);
        session.idleSince = 0;
    }
    session.clientName = clientName.left(paper::kMaxClientNameLength);
    const std::optional<qint64> afresh =
        session.afresh ? std::optional<qint64>(session.historyMark) : std::nullopt;
    if (!m_account->recordSession(name, session.clientName, nowMs, afresh)) {
        journalFailed(QStringLiteral("a session"), opening);
        opening.refusal =
            protocol::Error{-1, terms::error::kAccountFailed,
                            QStringLiteral("the account could not record the session: %1")
                                .arg(m_account->errorString())};
        // A session made or restarted just now exists in that form in memory alone, so it is
        // dropped and the next attempt begins from the account again. One known before goes
        // through m_spent, which files it as idle again if nothing of it works, since its idle
        // entry was removed above.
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
    // A connection that gives no run is compared as an empty one, so it also clears the group of a
    // session last used by a named run. A failed write is noted and the connection still goes
    // ahead.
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
    const Cover cover = !run.run    ? Cover::Every
                        : run.since ? Cover::WorkingOrChanged
                                    : Cover::Working;
    opening.catchUp.cursor = m_account->startCatchUp(session.journalName, cover,
                                                     run.since.value_or(0), session.historyMark);
    // Under the Working cover a status is taken just when the cursor lists its id; the other
    // covers take them all. The search relies on cursor.ids being in ascending order.
    for (const auto& [orderId, status] : session.unrecorded) {
        // Memory's word over the account's; past the working orders, only
        // what a cover of changes takes.
        if (cover != Cover::Working ||
            std::binary_search(opening.catchUp.cursor.ids.begin(), opening.catchUp.cursor.ids.end(),
                               orderId))
            opening.catchUp.unrecorded.emplace(orderId, status);
    }
    // An id in both places is counted once. With cursor ids 3, 5 and 8, a size of 3, and
    // unrecorded 5 and 9, only 9 adds to it, giving 4.
    opening.catchUp.size = opening.catchUp.cursor.size;
    for (const auto& [orderId, status] : opening.catchUp.unrecorded)
        if (!std::binary_search(opening.catchUp.cursor.ids.begin(),
                                opening.catchUp.cursor.ids.end(), orderId))
            ++opening.catchUp.size;
    return opening;
}

// Merges the account's rows with memory's statuses by order id and uses both up as it goes: the
// cursor moves on and given entries are erased. The page can be longer than max, which limits just
// the account's rows.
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
    // Rows 4 and 9 with own entries 6 and 9 give 4, 6, 9: stopping at orderId - 1 leaves the equal
    // id for the next test, where memory's status replaces the row instead of joining it.
    for (const paper::OrderStatusRecord& record : read) {
        takeOwnUpTo(record.orderId - 1);
        if (own != catchUp.unrecorded.end() && own->first == record.orderId) {
            page.push_back(own->second);
            own = catchUp.unrecorded.erase(own);
            continue;
        }
        // The account keeps the wire's texts; anything else reads as refused.
        const std::optional<State> kept = terms::parseOrderStatus(record.status);
        const State state = kept && *kept != State::Inactive ? *kept : State::Rejected;
        page.push_back(statusOf(record.orderId, state, record.filled, record.remaining,
                                static_cast<float>(record.avgFillPrice), record.reason, true));
    }
    // Once the cursor is done, what is left has no later row to wait for. Before that, own ids
    // above the last one read stay for a later page, as the account may still have rows that
    // belong ahead of them.
    if (catchUp.cursor.done)
        takeOwnUpTo(std::nullopt);
    else if (!read.empty())
        takeOwnUpTo(read.back().orderId);
    return page;
}

std::vector<protocol::OrderStatus> PaperMarket::catchUpAll(CatchUp catchUp) const {
    std::vector<protocol::OrderStatus> all;
    while (!catchUp.done()) {
        std::vector<protocol::OrderStatus> page = catchUpPage(catchUp, 1000);
        all.insert(all.end(), page.begin(), page.end());
    }
    return all;
}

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

MarketOutput PaperMarket::disconnectClient(ClientId id, qint64 nowMs) {
    MarketOutput out;
    const OutputScope scope(*this, out);
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return out;
    Client& client = found->second;
    const auto subscriptions = client.subscriptions.size();
    while (!client.subscriptions.empty())
        endSubscription(id, client, client.subscriptions.begin()->first);
    Session& session = m_sessions.at(client.session);
    session.holder = 0;
    session.lastSeen = nowMs;
    if (m_account && !session.name.isEmpty() &&
        !m_account->recordSession(session.journalName, session.clientName, nowMs))
        out.blotter << QStringLiteral("account: could not record when %1 was last connected: %2")
                           .arg(session.label, m_account->errorString());
    out.blotter << QStringLiteral("client %1 disconnected: %2 subscription(s) ended, %3 working "
                                  "order(s) keep working")
                       .arg(id)
                       .arg(subscriptions)
                       .arg(session.working.size());
    // The id is read before the erase below, as client refers into the erased entry.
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
    if (s.holder != 0 || !s.working.empty())
        return;
    if (s.name.isEmpty()) {
        dropSession(found);
        return;
    }
    // The number is a count, not a time: it orders the sessions by when they went idle, with 0 for
    // not idle. A session already idle keeps its place.
    if (s.idleSince == 0) {
        s.idleSince = ++m_idleSessionClock;
        m_idleSessions.emplace(s.idleSince, id);
    }
}

// Callers queue ids while they work and call this near the end, so their references to sessions
// stay good until then.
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

// Forgets in two passes, first the idle sessions in memory, then the account's. keepMs is stored
// because findSession applies the same limit.
QStringList PaperMarket::forgetSessions(qint64 nowMs, qint64 keepMs) {
    QStringList blotter;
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
        // Stepped on before dropSession erases the entry.
        ++it;
        const Session& s = found->second;
        // The map is ordered by when sessions went idle, not by lastSeen: one whose last order
        // ended long after its client left has an old lastSeen and a late place. So a recent one
        // is passed over and the loop goes on.
        if (nowMs - s.lastSeen < keepMs)
            continue;
        line(s.label, nowMs - s.lastSeen);
        // Remembered so that the account's look, which may come several calls later, does not tell
        // of it again.
        m_toldForgotten.insert(s.journalName);
        dropSession(found);
    }
    // The account looks at its sessions once a minute: each look is a write.
    if (nowMs - m_accountForgotAt >= 60000) {
        // Set before the look, so an account that fails is asked again after a minute, not on the
        // next call.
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

} // namespace paper
