/*
 * Relays bytes between the program's link and the workstation and turns what passes into one timed
 * record per entry that carried its exits. A single thread polls both sockets and cuts each read
 * into lines: an order going up opens a pending record, and status reports coming down fill it in.
 * Once the fill and both exits' "Submitted" are in, the record moves to a queue that waitForExits
 * empties from the bench's side. The mutex guards the buffers, counters, maps and queue.
 */
#include "wire_tap.h"

namespace exitlatency {

WireTap::WireTap(quint16 workstationPort)
    : m_chunk(65536) {
    // Listening comes before the thread starts, so port() is valid once the constructor returns
    // and the thread finds m_listen set.
    m_listen = listenOnLoopback(m_port);
    m_thread = std::thread([this, workstationPort] { run(workstationPort); });
}

WireTap::~WireTap() {
    m_stop = true;
    // The thread polls m_listen, so it has to end before that socket is closed.
    m_thread.join();
    ::close(m_listen);
}

std::optional<WireTap::Exits> WireTap::waitForExits(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before waiting, so a record queued earlier is returned at once, and
    // a spurious wake-up is not taken for one.
    if (!m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return !m_working.empty(); }))
        return std::nullopt;
    const Exits exits = m_working.front();
    m_working.pop_front();
    return exits;
}

int WireTap::exitsSentByProgram() const {
    const std::lock_guard lock(m_mutex);
    return m_exitsSentByProgram;
}

// Polls in short turns so that the destructor is heard.
void WireTap::run(quint16 workstationPort) {
    constexpr int kTurnMs = 20;
    pollfd waiting{m_listen, POLLIN, 0};
    while (!m_stop && ::poll(&waiting, 1, kTurnMs) != 1) {
    }
    if (m_stop)
        return;
    const int link = ::accept(m_listen, nullptr, nullptr);
    if (link < 0)
        fail("the tap could not accept the link");
    noDelay(link);
    const int workstation = connectToLoopback(workstationPort);
    pollfd ends[2] = {{link, POLLIN, 0}, {workstation, POLLIN, 0}};
    while (!m_stop) {
        if (::poll(ends, 2, kTurnMs) <= 0)
            continue;
        // A hang-up or error also sets revents; pass then reads nothing and the relay ends. The
        // upward side goes first, so a call ready in the same turn as a fill is counted before it.
        if (ends[0].revents && !pass(link, workstation, true))
            break;
        if (ends[1].revents && !pass(workstation, link, false))
            break;
    }
    ::close(link);
    ::close(workstation);
}

bool WireTap::pass(int from, int to, bool up) {
    const ssize_t n = ::recv(from, m_chunk.data(), m_chunk.size(), 0);
    // Taken before forwarding, so the tap's own write is not in the reading.
    const Clock::time_point at = Clock::now();
    if (n <= 0)
        return false; // one side has gone: the run is over
    sendAll(to, m_chunk.data(), n);
    note(up, m_chunk.data(), n, at);
    return true;
}

void WireTap::note(bool up, const char* bytes, qsizetype size, Clock::time_point at) {
    const std::lock_guard lock(m_mutex);
    // Counted before the lines are parsed: the count is the number of the read at hand, shared by
    // all its lines, which is what sameRead compares.
    ++(up ? m_upReads : m_downReads);
    QByteArray& buffer = up ? m_up : m_down;
    buffer.append(bytes, size);
    qsizetype start = 0;
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', start)) {
        const QByteArray line = buffer.mid(start, end - start);
        start = end + 1;
        if (up)
            noteCall(line, at);
        else
            noteEvent(line, at);
    }
    // An unfinished line stays for the next read and gets that read's time.
    buffer.remove(0, start);
}

void WireTap::noteCall(const QByteArray& line, Clock::time_point at) {
    const auto decoded = protocol::decodeCall(line);
    const auto* order =
        decoded.ok() ? std::get_if<protocol::SubmitOrder>(&*decoded.message) : nullptr;
    if (!order)
        return;
    if (order->exits) {
        Pending pending;
        pending.exits.entryId = order->orderId;
        pending.exits.targetId = order->exits->target.orderId;
        pending.exits.stopId = order->exits->stop.orderId;
        pending.exits.entryAt = at;
        m_exitOf[pending.exits.targetId] = order->orderId;
        m_exitOf[pending.exits.stopId] = order->orderId;
        m_pending[order->orderId] = pending;
    } else if (order->orderType == QLatin1String("LMT") ||
               order->orderType == QLatin1String("STP")) {
        // A market order without exits is not counted.
        ++m_exitsSentByProgram;
    }
}

void WireTap::noteEvent(const QByteArray& line, Clock::time_point at) {
    const auto decoded = protocol::decodeEvent(line);
    const auto* status =
        decoded.ok() ? std::get_if<protocol::OrderStatus>(&*decoded.message) : nullptr;
    if (!status)
        return;
    if (const auto entry = m_pending.find(status->orderId);
        entry != m_pending.end() && status->status == QLatin1String("Filled") &&
        !entry->second.filledRead) {
        Pending& pending = entry->second;
        pending.filledRead = m_downReads;
        pending.upReadsAtFill = m_upReads;
        pending.exits.filledAt = at;
        if (pending.seen == 0)
            pending.seen = 1;
        // The fill may be the last of the three reports to come.
        settleIfDone(status->orderId, at);
        return;
    }
    const auto exit = m_exitOf.find(status->orderId);
    if (exit == m_exitOf.end() || status->status != QLatin1String("Submitted"))
        return;
    const auto entry = m_pending.find(exit->second);
    if (entry == m_pending.end())
        return;
    Pending& pending = entry->second;
    const bool target = status->orderId == pending.exits.targetId;
    std::optional<qint64>& read = target ? pending.targetRead : pending.stopRead;
    // A repeated "Submitted" keeps the first reading.
    if (read)
        return;
    read = m_downReads;
    // The wanted order: the fill (seen 1), the target (2), the stop (3).
    if (pending.seen == (target ? 1 : 2))
        ++pending.seen;
    settleIfDone(exit->second, at);
}

void WireTap::settleIfDone(qint32 entryId, Clock::time_point at) {
    const auto found = m_pending.find(entryId);
    // Both callers have just found this entry, so the lookup cannot miss.
    Pending& pending = found->second;
    if (!pending.filledRead || !pending.targetRead || !pending.stopRead)
        return;
    Exits exits = pending.exits;
    exits.workingAt = at;
    // With 12 reads up at the fill and 12 now the result is 0; with 14 it is 2.
    exits.roundTrips = static_cast<int>(m_upReads - pending.upReadsAtFill);
    exits.sameRead =
        *pending.filledRead == *pending.targetRead && *pending.targetRead == *pending.stopRead;
    exits.inOrder = pending.seen == 3;
    m_exitOf.erase(exits.targetId);
    m_exitOf.erase(exits.stopId);
    // This ends the life of pending, hence the copy above.
    m_pending.erase(found);
    m_working.push_back(exits);
    m_done.notify_all();
}

} // namespace exitlatency
