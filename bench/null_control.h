/*
 * Stands in for a real platform control when a benchmark wants only the cost of the code calling
 * it. Commands have empty bodies, and queries return fixed answers that describe a connection
 * ready for orders, with live quotes and no errors. It keeps no state and reports nothing back, so
 * a caller must not wait for a reply to anything it sends.
 */
#pragma once

#include "orderdesk/platform_control.h"

namespace bench {

// A control that takes every call and does nothing, so only the work around
// it is timed (or the orders that fill a log beforehand go nowhere).
class NullControl final : public orderdesk::PlatformControl {
public:
    void openConnection(const QString&, qint32) override {}
    void postConnectRequest() override {}
    void subscribeQuotes(qint32, const QString&, const QString&, const QString&, float,
                         const QString&, const QString&, const QString&) override {}
    void unsubscribeQuotes(qint32) override {}
    void submitOrder(qint32, const QString&, qint32, const QString&, const QString&, const QString&,
                     float, const QString&, const QString&, const QString&, const QString&, float,
                     float) override {}
    void submitOrder(qint32, const QString&, qint32, const QString&, const QString&, const QString&,
                     float, const QString&, const QString&, const QString&, const QString&, float,
                     float, const OrderOptions&) override {}
    void setOrderGroup(OrderGroup) override {}
    void reqPositions() override {}
    bool hasFeature(Feature) const override { return false; }
    qint64 lateLimitMs() const override { return 0; }
    // Answers Sent whatever the argument, in line with canSubmitOrder() below: orders are accepted
    // and count as gone out, though nothing was transmitted.
    OrderFate orderFate(bool) const override { return OrderFate::Sent; }
    bool canSubmitOrder() const override { return true; }
    QString orderReason(qint32) const override { return {}; }
    qint32 orderErrorCode(qint32) const override { return 0; }
    QString subscriptionReason(qint32) const override { return {}; }
    bool quotesLive() const override { return true; }
};

} // namespace bench
