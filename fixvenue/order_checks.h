#pragma once

// What the venue refuses before anything is sent: an order or a contract the
// counterparty could not read as meant.

#include "fixvenue/fix_venue.h"

namespace fixvenue {

Result checkContract(const Contract& contract);
Result checkOrder(const Order& order);

} // namespace fixvenue
