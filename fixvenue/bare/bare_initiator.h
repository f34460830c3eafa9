#pragma once

// A bare QuickFIX initiator, for the bench's baseline: it sends a
// NewOrderSingle and waits for its report, with the same file store and log
// as the venue but none of its checks, ledger or queue. The header holds no
// QuickFIX type.

#include "fixvenue/fix_venue.h"

#include <memory>
#include <string>

namespace fixvenue {
namespace bare {

class BareInitiator {
public:
    BareInitiator();
    ~BareInitiator();
    BareInitiator(const BareInitiator&) = delete;
    BareInitiator& operator=(const BareInitiator&) = delete;

    // Empty when started, else why not. The settings name the store and log.
    std::string start(const std::string& settingsPath);
    bool waitUntilUp(int milliseconds);
    // Sends the order and returns once its first ExecutionReport has been
    // read: the microseconds it took, or -1 when none came within a second.
    double roundTrip(const Order& order);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace bare
} // namespace fixvenue
