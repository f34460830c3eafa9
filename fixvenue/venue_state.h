#pragma once

// What the venue's two threads share: the ledger under its lock, the event
// queue, and whether the session is logged on.

#include "fixvenue/event_queue.h"
#include "fixvenue/order_ledger.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace fixvenue {

struct VenueState {
    std::mutex mutex; // the ledger, the reason and `loggedOff`
    OrderLedger ledger;
    std::string logoutText; // what the counterparty's Logout said
    std::condition_variable loggedOff;
    std::atomic<bool> up{false};
    EventQueue events;
};

} // namespace fixvenue
