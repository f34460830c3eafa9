#pragma once

#include "orderdesk/order_desk.h"

namespace orderdesk::testing {

// What a test sets in an OrderDesk that no run of a window can reach; a
// friend of the desk, so the desk itself offers no setter.
struct OrderDeskAccess {
    // A run cannot number its exit pairs up to the counter's limit through a
    // window (the trade log fills first), so tests start the count here.
    static void setGroupCounter(OrderDesk& desk, qint16 value) { desk.m_groupCounter = value; }
};

} // namespace orderdesk::testing
