#pragma once

// Where the venue's events wait for its owner. QuickFIX's thread posts them;
// the owner's thread drains them into its listener. A report from the
// counterparty is posted with postAndWait: QuickFIX counts a message as
// received only when its callback returns, so holding the callback until the
// listener is done means a kill in between has the message sent again.

#include "fixvenue/fix_venue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fixvenue {

struct Event {
    enum class Kind {
        Submitted,
        Filled,
        Cancelled,
        Rejected,
        CancelRefused,
        Up,
        Down,
        Quote,
        NoQuotes
    };
    Kind kind = Kind::Submitted;
    std::string id; // the ClOrdID, the counterparty, or the symbol
    int filled = 0;
    double averagePrice = 0;
    std::string text;
    fixvenue::Quote quote;
};

class EventQueue {
public:
    void setWakeup(std::function<void()> wakeup);
    // Accepts events again after stop.
    void open();
    // Drops what waits and wakes any waiting poster; what is posted from now
    // on is dropped.
    void close();

    void post(std::vector<Event> events);
    // Returns once the owner's listener has returned from the last of
    // `events` (true), or the queue closes first (false: the owner may not
    // have seen them).
    bool postAndWait(std::vector<Event> events);

    void drain(Listener& listener);

private:
    static void deliver(const Event& event, Listener& listener);
    std::uint64_t push(std::vector<Event>& events); // with m_mutex held

    std::mutex m_mutex;
    std::condition_variable m_handled;
    std::deque<Event> m_events;
    std::uint64_t m_posted = 0;   // events ever posted
    std::uint64_t m_handedUp = 0; // of them, delivered and returned from
    bool m_open = false;
    bool m_draining = false;
    std::function<void()> m_wakeup;
};

} // namespace fixvenue
