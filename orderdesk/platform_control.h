#pragma once

#include <QObject>
#include <QString>
#include <optional>

// The workstation control: the calls the programs make and the four events
// they consume. Texts are QString, 32-bit integers qint32, single precision
// float. Nothing a call passes is read back.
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

Q_SIGNALS:
    void onOrderStatus(qint32 orderId, const QString& status, qint32 filled, qint32 remaining,
                       float avgFillPrice);
    void onPriceTick(qint32 tickerId, qint32 tickType, float price);
    void onSizeTick(qint32 tickerId, qint32 tickType, qint32 size);
    void onNextValidId(qint32 orderId);
};
