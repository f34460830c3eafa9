/*
 * Appends one entry per call to a single list, its arguments held as variants in signature order,
 * so a test can check what was sent by index, by name or as text. Nothing here emits an event or
 * looks at submitAllowed, so the answers a test scripts do not change what is recorded.
 * Subscribing and unsubscribing also touch the stored refusals, dropping the one for their ticker
 * id.
 */
#include "orderdesk/testing/recording_control.h"

#include "toolkit/numbers/shortest_float.h"

namespace orderdesk::testing {

namespace {
QString argText(const QVariant& arg) {
    if (arg.typeId() == QMetaType::Float) // as the wire writes it: 101.5, 4323.3
        return toolkit::shortestFloatText(arg.toFloat());
    return arg.toString();
}
} // namespace

QString RecordingControl::Call::toString() const {
    QStringList parts;
    for (const QVariant& arg : args)
        parts << argText(arg);
    // An empty argument still gets its place, which is why an order without a right reads "0, ,
    // GLOBEX".
    return name + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void RecordingControl::openConnection(const QString& host, qint32 port) {
    calls.append({QStringLiteral("openConnection"), {host, port}});
}

void RecordingControl::postConnectRequest() {
    calls.append({QStringLiteral("postConnectRequest"), {}});
}

void RecordingControl::subscribeQuotes(qint32 tickerId, const QString& symbol,
                                       const QString& secType, const QString& expiry, float strike,
                                       const QString& right, const QString& exchange,
                                       const QString& currency) {
    subscriptionReasons.remove(tickerId);
    calls.append({QStringLiteral("subscribeQuotes"),
                  {tickerId, symbol, secType, expiry, strike, right, exchange, currency}});
}

void RecordingControl::unsubscribeQuotes(qint32 tickerId) {
    subscriptionReasons.remove(tickerId);
    calls.append({QStringLiteral("unsubscribeQuotes"), {tickerId}});
}

void RecordingControl::submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                                   const QString& symbol, const QString& secType,
                                   const QString& expiry, float strike, const QString& right,
                                   const QString& exchange, const QString& currency,
                                   const QString& orderType, float price, float auxPrice) {
    calls.append({QStringLiteral("submitOrder"),
                  {orderId, action, quantity, symbol, secType, expiry, strike, right, exchange,
                   currency, orderType, price, auxPrice}});
}

void RecordingControl::submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                                   const QString& symbol, const QString& secType,
                                   const QString& expiry, float strike, const QString& right,
                                   const QString& exchange, const QString& currency,
                                   const QString& orderType, float price, float auxPrice,
                                   const OrderOptions& options) {
    // Going through the plain overload gives both forms the same name and argument list, so their
    // log lines look alike. The options then belong to the entry just appended, so nothing may be
    // recorded between the two statements.
    submitOrder(orderId, action, quantity, symbol, secType, expiry, strike, right, exchange,
                currency, orderType, price, auxPrice);
    calls.last().options = options;
}

void RecordingControl::reqPositions() {
    calls.append({QStringLiteral("reqPositions"), {}});
}

void RecordingControl::setOrderGroup(OrderGroup group) {
    // The entry is named "orderGroup", and callsNamed() must be asked for that name. Group 1 reads
    // "orderGroup(1)"; no group is stored as an empty text and reads "orderGroup()".
    calls.append(
        {QStringLiteral("orderGroup"), {group ? QVariant(int(*group)) : QVariant(QString())}});
}

QStringList RecordingControl::log() const {
    QStringList lines;
    for (const Call& call : calls)
        lines << call.toString();
    return lines;
}

QList<RecordingControl::Call> RecordingControl::callsNamed(const QString& name) const {
    QList<Call> found;
    // The match is exact, and the result holds copies, so a later clear() leaves it intact.
    for (const Call& call : calls)
        if (call.name == name)
            found << call;
    return found;
}

} // namespace orderdesk::testing
