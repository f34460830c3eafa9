#pragma once

#include <QObject>
#include <QString>
#include <optional>

// The workstation control: the calls the programs make and the four events
// they consume. Texts are QString, 32-bit integers qint32, single precision
// float. Nothing a call passes is read back.
//
// Beyond the calls, the control answers three questions a window must ask
// before it trusts a button or a figure: whether an order can go out now (an
// order that cannot is neither logged nor sent), why the workstation refused
// an order (for the window's own sentence), and whether the quotes are live
// (while the link is down or stalled, every quote shown is stale).
class PlatformControl : public QObject {
    Q_OBJECT

public:
    // The value written to the control's order-group property: no value is the
    // empty text (orders that follow belong to no group), otherwise a group number.
    using OrderGroup = std::optional<qint16>;

    using QObject::QObject;
    ~PlatformControl() override = default;

    virtual void openConnection(const QString& host, qint32 port) = 0;
    virtual void postConnectRequest() = 0;
    virtual void subscribeQuotes(qint32 tickerId, const QString& symbol, const QString& secType,
                                 const QString& expiry, float strike, const QString& right,
                                 const QString& exchange, const QString& currency) = 0;
    virtual void unsubscribeQuotes(qint32 tickerId) = 0;
    virtual void submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                             const QString& symbol, const QString& secType, const QString& expiry,
                             float strike, const QString& right, const QString& exchange,
                             const QString& currency, const QString& orderType, float price,
                             float auxPrice) = 0;
    // The orderGroup property (write only).
    virtual void setOrderGroup(OrderGroup group) = 0;

    // Whether a submitOrder made now goes out at once. False while the link
    // is down, connecting, waiting for the workstation or stalled: such an
    // order would be refused (never queued, never resent).
    virtual bool canSubmitOrder() const = 0;
    // The last reason the workstation (or the control itself) gave for this
    // order id: the text of an error about it, or why it was raised
    // "Inactive". Empty when none was given.
    virtual QString orderReason(qint32 orderId) const = 0;
    // Whether quotes arrive live: false from the moment the link drops or
    // stalls until it is back and subscribed again.
    virtual bool quotesLive() const = 0;

Q_SIGNALS:
    void onOrderStatus(qint32 orderId, const QString& status, qint32 filled, qint32 remaining,
                       float avgFillPrice);
    void onPriceTick(qint32 tickerId, qint32 tickType, float price);
    void onSizeTick(qint32 tickerId, qint32 tickType, qint32 size);
    void onNextValidId(qint32 orderId);
    // quotesLive() changed. Not one of the control's program events: windows
    // use it to mark what they show as stale; fresh ticks mark it live again.
    void quotesLiveChanged(bool live);
};
