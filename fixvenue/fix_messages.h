#pragma once

// The FIX 4.2 messages the venue sends, and what it reads back from the
// counterparty's. QuickFIX types: included by the venue's own sources only.

#include "fixvenue/fix_venue.h"

#include <memory>
#include <quickfix/DataDictionary.h>
#include <quickfix/Message.h>
#include <string>

namespace fixvenue {

FIX::Message newOrderSingle(const Order& order);
FIX::Message orderCancelRequest(const Order& order, const std::string& cancelId);
FIX::Message marketDataRequest(const std::string& requestId, const Contract& contract);

// An order as its NewOrderSingle carried it (for the orders read back from
// the message store); false when the message is not one.
bool readNewOrderSingle(const FIX::Message& message, Order& order);

// The tag's name for a reason a person reads ("40 (OrdType)").
std::string describeTag(int tag);

// How the venue reads incoming messages without a data dictionary file:
// only the repeating groups it needs (quotes, contra brokers), nothing
// checked that the counterparty may add.
std::shared_ptr<FIX::DataDictionary> groupsDictionary();

// The value of `tag` in `map`, empty when absent.
std::string fieldOf(const FIX::FieldMap& map, int tag);

} // namespace fixvenue
