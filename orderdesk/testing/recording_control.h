#pragma once

#include "orderdesk/platform_control.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <utility>

namespace orderdesk::testing {

// Test double of the workstation control: records every call, in order, and
// raises an event only when the test asks for it (never from inside a call,
// as over the real link an event cannot arrive while a handler still runs).
class RecordingControl final : public PlatformControl {
    Q_OBJECT

public:
    struct Call {
        QString name;
        QVariantList args;
        // submitOrder: what it carried beyond its arguments (not in toString).
        OrderOptions options;
        // "submitOrder(3030, BUY, 1, ES, FUT, 200209, 0, , GLOBEX, , MKT, 0, 0)"
        QString toString() const;
    };

    using PlatformControl::PlatformControl;

    void openConnection(const QString& host, qint32 port) override;
    void postConnectRequest() override;
    void subscribeQuotes(qint32 tickerId, const QString& symbol, const QString& secType,
                         const QString& expiry, float strike, const QString& right,
                         const QString& exchange, const QString& currency) override;
    void unsubscribeQuotes(qint32 tickerId) override;
    void submitOrder(qint32 orderId, const QString& action, qint32 quantity, const QString& symbol,
                     const QString& secType, const QString& expiry, float strike,
                     const QString& right, const QString& exchange, const QString& currency,
                     const QString& orderType, float price, float auxPrice) override;
    void submitOrder(qint32 orderId, const QString& action, qint32 quantity, const QString& symbol,
                     const QString& secType, const QString& expiry, float strike,
                     const QString& right, const QString& exchange, const QString& currency,
                     const QString& orderType, float price, float auxPrice,
                     const OrderOptions& options) override;
    void setOrderGroup(OrderGroup group) override;
    // Kept apart from the calls: it sends nothing of its own.
    void sendNow() override { sentNowAfter.append(calls.size()); }
    void reqPositions() override;
    bool canSubmitOrder() const override { return submitAllowed; }
    bool hasFeature(Feature feature) const override { return features.contains(feature); }
    qint64 lateLimitMs() const override { return lateMs; }
    // Sent when orders can go out; else Held for a closing order when the
    // test says so, Refused otherwise.
    OrderFate orderFate(bool closing) const override {
        if (submitAllowed)
            return OrderFate::Sent;
        return closing && holdClosing ? OrderFate::Held : OrderFate::Refused;
    }
    QString orderReason(qint32 orderId) const override { return reasons.value(orderId); }
    qint32 orderErrorCode(qint32 orderId) const override { return codes.value(orderId); }
    QString subscriptionReason(qint32 tickerId) const override {
        return subscriptionReasons.value(tickerId);
    }
    bool quotesLive() const override { return live; }
    Venue venue() const override { return currentVenue; }
    QString venueName() const override { return currentVenueName; }
    bool venueUp() const override { return venueIsUp; }

    // The test scripts the control's answers. A refused submitOrder is still
    // recorded: a window must not make one.
    void setQuotesLive(bool value) {
        live = value;
        Q_EMIT quotesLiveChanged(value);
    }
    // A connection to another venue than before, as the link raises it.
    void changeVenue(Venue now, const QString& name = {}) {
        const Venue previous = std::exchange(currentVenue, now);
        currentVenueName = name;
        Q_EMIT venueChanged(previous, now);
    }
    // The venue goes down or comes back: orders refused while down.
    void setVenueUp(bool up) {
        venueIsUp = up;
        submitAllowed = up;
        Q_EMIT venueUpChanged(up);
    }
    Venue currentVenue = Venue::Unknown;
    QString currentVenueName;
    bool venueIsUp = true;
    bool submitAllowed = true;
    bool live = true;
    bool holdClosing = false;
    QList<Feature> features;
    qint64 lateMs = 0;
    QHash<qint32, QString> reasons;
    QHash<qint32, qint32> codes;
    // As the link does: a new subscribeQuotes or unsubscribeQuotes of the id
    // forgets its refusal.
    QHash<qint32, QString> subscriptionReasons;
    // The workstation refuses the subscription under tickerId, with its text.
    void refuseSubscription(qint32 tickerId, const QString& reason) {
        subscriptionReasons.insert(tickerId, reason);
        Q_EMIT subscriptionRefused(tickerId);
    }

    // Every call as text, in order.
    QStringList log() const;
    // Only the calls with this name.
    QList<Call> callsNamed(const QString& name) const;
    void clear() { calls.clear(); }

    QList<Call> calls;
    // For each sendNow, how many calls had been made by then.
    QList<qsizetype> sentNowAfter;
};

} // namespace orderdesk::testing
