/*
 * Turns the venue's own order and contract types into FIX 4.2 messages, reads a stored
 * NewOrderSingle back into an Order, and builds the dictionary by which repeating groups in
 * incoming messages are split up. The builders share setContract, so a contract is described the
 * same way wherever it is sent. Reading goes through fieldOf, which turns an absent field into an
 * empty string, so callers choose a default instead of catching an exception. Nothing here keeps
 * state that changes between calls.
 */
#include "fixvenue/fix_messages.h"

#include <initializer_list>
#include <map>
#include <quickfix/FixFields.h>
#include <quickfix/FixValues.h>
#include <quickfix/fix42/MarketDataRequest.h>
#include <quickfix/fix42/NewOrderSingle.h>
#include <quickfix/fix42/OrderCancelRequest.h>

namespace fixvenue {

namespace {

char sideCode(Side side) {
    return side == Side::Buy ? FIX::Side_BUY : FIX::Side_SELL;
}

// What the counterparty is told of the contract, on an order and on a quote
// request alike.
template <typename Target> void setContract(Target& target, const Contract& contract) {
    // A template because the orders, the cancels and the instrument group of a quote request are
    // separate QuickFIX types that share only the shape of their set calls.
    target.set(FIX::Symbol(contract.symbol));
    target.set(FIX::SecurityType(contract.secType == "STK" ? FIX::SecurityType_COMMON_STOCK
                                                           : FIX::SecurityType_FUTURE));
    // A FIX field may not be sent without a value, so an empty expiry or exchange leaves its tag
    // out altogether.
    if (!contract.expiry.empty())
        target.set(FIX::MaturityMonthYear(contract.expiry));
    if (!contract.exchange.empty())
        target.set(FIX::SecurityExchange(contract.exchange));
}

} // namespace

FIX::Message newOrderSingle(const Order& order) {
    // What is neither Market nor Limit goes out as a stop, so a new OrderType needs its own case
    // here and beside the prices below.
    const char type = order.type == OrderType::Market  ? FIX::OrdType_MARKET
                      : order.type == OrderType::Limit ? FIX::OrdType_LIMIT
                                                       : FIX::OrdType_STOP;
    FIX42::NewOrderSingle message(
        FIX::ClOrdID(order.clOrdId),
        FIX::HandlInst(FIX::HandlInst_AUTOMATED_EXECUTION_ORDER_PRIVATE_NO_BROKER_INTERVENTION),
        FIX::Symbol(order.contract.symbol), FIX::Side(sideCode(order.side)), FIX::TransactTime(),
        FIX::OrdType(type));
    // Sets Symbol a second time after the constructor; set replaces the value, so the tag still
    // appears once.
    setContract(message, order.contract);
    if (!order.contract.currency.empty())
        message.set(FIX::Currency(order.contract.currency));
    message.set(FIX::OrderQty(order.quantity));
    message.set(FIX::TimeInForce(FIX::TimeInForce_DAY));
    if (order.type == OrderType::Limit)
        message.set(FIX::Price(order.price));
    if (order.type == OrderType::Stop)
        message.set(FIX::StopPx(order.stopPrice));
    // The typed class adds only typed access. The fields themselves live in the FIX::Message base,
    // so returning by the base type loses none of them.
    return message;
}

FIX::Message orderCancelRequest(const Order& order, const std::string& cancelId) {
    // The cancel has an id of its own: for order A and cancel id B, OrigClOrdID is A and ClOrdID
    // is B. The two must not be swapped, as the first picks the order to cancel.
    FIX42::OrderCancelRequest message(FIX::OrigClOrdID(order.clOrdId), FIX::ClOrdID(cancelId),
                                      FIX::Symbol(order.contract.symbol),
                                      FIX::Side(sideCode(order.side)), FIX::TransactTime());
    setContract(message, order.contract);
    // The quantity the order was placed with, not what is left of it after partial fills.
    message.set(FIX::OrderQty(order.quantity));
    return message;
}

FIX::Message marketDataRequest(const std::string& requestId, const Contract& contract) {
    FIX42::MarketDataRequest message(
        FIX::MDReqID(requestId),
        FIX::SubscriptionRequestType(FIX::SubscriptionRequestType_SNAPSHOT_PLUS_UPDATES),
        FIX::MarketDepth(1));
    // FIX 4.2 requires MDUpdateType when updates are asked for along with the snapshot.
    message.set(FIX::MDUpdateType(FIX::MDUpdateType_INCREMENTAL_REFRESH));
    for (char type : {FIX::MDEntryType_BID, FIX::MDEntryType_OFFER, FIX::MDEntryType_TRADE}) {
        FIX42::MarketDataRequest::NoMDEntryTypes entry;
        entry.set(FIX::MDEntryType(type));
        // addGroup copies the entry and keeps the NoMDEntryTypes count in step, so the count is 3
        // after the loop without being set by hand.
        message.addGroup(entry);
    }
    FIX42::MarketDataRequest::NoRelatedSym instrument;
    setContract(instrument, contract);
    message.addGroup(instrument);
    return message;
}

bool readNewOrderSingle(const FIX::Message& message, Order& order) {
    if (fieldOf(message.getHeader(), FIX::FIELD::MsgType) != FIX::MsgType_NewOrderSingle)
        return false;
    order.clOrdId = fieldOf(message, FIX::FIELD::ClOrdID);
    order.side = fieldOf(message, FIX::FIELD::Side) == "2" ? Side::Sell : Side::Buy;
    try {
        // FIX quantities may carry decimals: "100.00" gives 100. An absent or unreadable one makes
        // stod throw, and the order is still read, with quantity 0.
        order.quantity = static_cast<int>(std::stod(fieldOf(message, FIX::FIELD::OrderQty)));
    } catch (const std::exception&) {
        order.quantity = 0;
    }
    order.contract.symbol = fieldOf(message, FIX::FIELD::Symbol);
    order.contract.secType =
        fieldOf(message, FIX::FIELD::SecurityType) == FIX::SecurityType_COMMON_STOCK ? "STK"
                                                                                     : "FUT";
    order.contract.expiry = fieldOf(message, FIX::FIELD::MaturityMonthYear);
    order.contract.exchange = fieldOf(message, FIX::FIELD::SecurityExchange);
    order.contract.currency = fieldOf(message, FIX::FIELD::Currency);
    const std::string type = fieldOf(message, FIX::FIELD::OrdType);
    // A missing or other OrdType reads as Limit, just as a Side other than "2" reads as Buy above.
    order.type = type == "1" ? OrderType::Market : type == "3" ? OrderType::Stop : OrderType::Limit;
    // By now the order has been filled in, so after false its contents must not be relied on.
    return !order.clOrdId.empty();
}

std::string describeTag(int tag) {
    // Has a row for each tag the builders above set; a field added there wants one here. A tag
    // without a row gives its bare number, so 9999 gives "9999".
    static const std::map<int, const char*> names = {
        {1, "Account"},
        {11, "ClOrdID"},
        {15, "Currency"},
        {21, "HandlInst"},
        {38, "OrderQty"},
        {40, "OrdType"},
        {41, "OrigClOrdID"},
        {44, "Price"},
        {54, "Side"},
        {55, "Symbol"},
        {59, "TimeInForce"},
        {60, "TransactTime"},
        {99, "StopPx"},
        {146, "NoRelatedSym"},
        {167, "SecurityType"},
        {200, "MaturityMonthYear"},
        {207, "SecurityExchange"},
        {262, "MDReqID"},
        {263, "SubscriptionRequestType"},
        {264, "MarketDepth"},
        {265, "MDUpdateType"},
        {267, "NoMDEntryTypes"},
        {269, "MDEntryType"},
    };
    const auto name = names.find(tag);
    return std::to_string(tag) +
           (name == names.end() ? "" : std::string(" (") + name->second + ")");
}

std::shared_ptr<FIX::DataDictionary> groupsDictionary() {
    // A group's fields end it at the first field not listed, so each lists
    // every field FIX 4.2 allows in it; anything else passes unchecked.
    auto group = [](std::initializer_list<int> fields) {
        FIX::DataDictionary dictionary;
        dictionary.allowUnknownMsgFields(true);
        dictionary.checkUserDefinedFields(false);
        for (int field : fields)
            dictionary.addField(field);
        return dictionary;
    };
    const std::initializer_list<int> entry = {269, 270, 15,  271, 272, 273, 274, 275, 336, 276,
                                              277, 282, 283, 284, 286, 59,  432, 126, 110, 18,
                                              287, 37,  299, 288, 289, 346, 290, 58,  354, 355};
    FIX::DataDictionary snapshot = group(entry);
    FIX::DataDictionary update = group(entry);
    // Entries of an incremental refresh may also name their instrument and the action to take, so
    // this list extends the snapshot's.
    for (int field : {279, 285, 278, 280, 55,  65,  48,  22,  167, 200, 205, 201, 202,
                      206, 231, 223, 207, 106, 348, 349, 107, 350, 351, 291, 292, 387})
        update.addField(field);

    auto dictionary = std::make_shared<FIX::DataDictionary>();
    dictionary->allowUnknownMsgFields(true);
    dictionary->checkUserDefinedFields(false);
    // The arguments are the message type, the tag that counts the entries, the tag that begins
    // each one, and the fields allowed inside. With 268=2, 269=0, 270=10, 269=1, 270=11, the
    // second 269 starts the second entry.
    dictionary->addGroup(FIX::MsgType_MarketDataSnapshotFullRefresh, 268, 269, snapshot);
    // Here an entry begins with 279 instead of 269, so the two market data messages cannot share
    // one group definition.
    dictionary->addGroup(FIX::MsgType_MarketDataIncrementalRefresh, 268, 279, update);
    dictionary->addGroup(FIX::MsgType_ExecutionReport, 382, 375, group({375, 337, 437, 438}));
    return dictionary;
}

std::string fieldOf(const FIX::FieldMap& map, int tag) {
    // getField throws for an absent tag, hence the test first.
    return map.isSetField(tag) ? map.getField(tag) : std::string();
}

} // namespace fixvenue
