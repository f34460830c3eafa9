#pragma once

// A relay on loopback between the program's link and the real workstation,
// standing at the workstation's side of the wire: on a thread of its own with
// blocking sockets, it passes each read on at once and only then notes when
// it came and what it held. So the bench reads what the program's socket is
// sent, and when, without touching either end. It relays one connection.

#include "wire.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace exitlatency {

class WireTap {
public:
    // One entry that carried its exits, as the tap saw it go up and its
    // reports come back.
    struct Exits {
        qint32 entryId = 0;
        qint32 targetId = 0;
        qint32 stopId = 0;
        Clock::time_point entryAt;   // the entry's submitOrder reached the tap
        Clock::time_point filledAt;  // the read holding the entry's "Filled"
        Clock::time_point workingAt; // the read holding the later exit's "Submitted"
        // Reads of what the program sent that came after the read holding the
        // "Filled" and before the one that completed both "Submitted": each
        // would be a round trip the exits waited on. 0 when the workstation
        // placed them on its own.
        int roundTrips = 0;
        // "Filled" and both "Submitted" in one read: one write of the workstation's.
        bool sameRead = false;
        // "Filled", the target's "Submitted", the stop's, in that order.
        bool inOrder = false;
    };

    explicit WireTap(quint16 workstationPort);
    ~WireTap();
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    quint16 port() const { return m_port; }
    // The next entry whose exits both work, in the order they came to; none
    // within timeoutMs.
    std::optional<Exits> waitForExits(int timeoutMs);
    // Limit and stop orders the program sent itself: none when its exits
    // ride with their entries.
    int exitsSentByProgram() const;

private:
    struct Pending {
        Exits exits;
        std::optional<qint64> filledRead;
        std::optional<qint64> targetRead;
        std::optional<qint64> stopRead;
        qint64 upReadsAtFill = 0;
        int seen = 0; // reports in the order wanted so far
    };

    void run(quint16 workstationPort);
    bool pass(int from, int to, bool up);
    void note(bool up, const char* bytes, qsizetype size, Clock::time_point at);
    void noteCall(const QByteArray& line, Clock::time_point at);
    void noteEvent(const QByteArray& line, Clock::time_point at);
    void settleIfDone(qint32 entryId, Clock::time_point at);

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<char> m_chunk;

    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    QByteArray m_up;   // from the program, not a whole line yet
    QByteArray m_down; // from the workstation, not a whole line yet
    qint64 m_upReads = 0;
    qint64 m_downReads = 0;
    std::map<qint32, Pending> m_pending; // by entry id
    std::map<qint32, qint32> m_exitOf;   // exit id -> entry id
    std::deque<Exits> m_working;
    int m_exitsSentByProgram = 0;

    std::thread m_thread; // last: it runs on all of the above
};

} // namespace exitlatency
