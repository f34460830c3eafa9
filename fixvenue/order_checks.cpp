/*
 * Checks an order or a contract on its fields alone. The tests run in a fixed sequence and the
 * first to fail supplies the reason, so a caller learns of one fault at a time. checkOrder tests
 * its own id and quantity, passes the contract to checkContract and returns that refusal
 * unchanged, then looks at prices.
 */
#include "fixvenue/order_checks.h"

#include <cmath>

namespace fixvenue {

namespace {

Result invalid(const std::string& reason) {
    return Result{Refusal::Invalid, reason};
}

// A field holding the FIX delimiter would end early and smuggle in fields.
bool hasDelimiter(const std::string& text) {
    return text.find('\x01') != std::string::npos;
}

// Infinity passes price > 0, so the finite test is what stops it.
bool positivePrice(double price) {
    return std::isfinite(price) && price > 0;
}

} // namespace

Result checkContract(const Contract& contract) {
    if (contract.symbol.empty())
        return invalid("no symbol was given");
    if (contract.secType != "FUT" && contract.secType != "STK")
        return invalid("the FIX venue trades futures (FUT) and stocks (STK) only, not \"" +
                       contract.secType + "\"");
    if (contract.secType == "FUT" && contract.expiry.empty())
        return invalid("a futures contract needs its expiry (YYYYMM)");
    // secType needs no delimiter test: by now it is exactly FUT or STK.
    if (hasDelimiter(contract.symbol) || hasDelimiter(contract.expiry) ||
        hasDelimiter(contract.exchange) || hasDelimiter(contract.currency))
        return invalid("the contract holds a character FIX cannot carry");
    return {};
}

Result checkOrder(const Order& order) {
    if (order.clOrdId.empty())
        return invalid("an order needs its ClOrdID");
    if (hasDelimiter(order.clOrdId))
        return invalid("the ClOrdID holds a character FIX cannot carry");
    if (order.quantity <= 0)
        return invalid("the quantity must be at least 1, not " + std::to_string(order.quantity));
    const Result contract = checkContract(order.contract);
    if (!contract.ok())
        return contract;
    // A price is tested only for the type that uses it: a limit order with stopPrice 0 passes.
    if (order.type == OrderType::Limit && !positivePrice(order.price))
        return invalid("a limit order needs a price above 0");
    if (order.type == OrderType::Stop && !positivePrice(order.stopPrice))
        return invalid("a stop order needs a stop price above 0");
    return {};
}

} // namespace fixvenue
