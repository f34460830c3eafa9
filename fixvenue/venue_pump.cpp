/*
 * Carries the venue's wake-ups to the pump's thread as queued Qt calls and raises what drain
 * reports as signals. The wake-up sets m_posted and queues pump; pump clears the flag and drains,
 * and the venue answers through the Listener overrides, each of which converts its strings and
 * emits one signal.
 */
#include "fixvenue/venue_pump.h"

#include <QMetaObject>

namespace fixvenue {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

VenuePump::VenuePump(FixVenue& venue, QObject* parent)
    : QObject(parent)
    , m_venue(venue) {
    m_venue.setWakeup([this] {
        // exchange returns the old value, so of several wake-ups before pump runs only the first
        // sees false and queues a call; the others find true.
        if (!m_posted.exchange(true))
            QMetaObject::invokeMethod(this, &VenuePump::pump, Qt::QueuedConnection);
    });
}

VenuePump::~VenuePump() {
    // The wake-up captures this, so it is taken back before the object goes.
    m_venue.setWakeup({});
}

void VenuePump::pump() {
    // Cleared first: an event queued while draining posts the next call.
    m_posted = false;
    m_venue.drain(*this);
}

void VenuePump::submitted(const std::string& clOrdId, int filled, double averagePrice) {
    Q_EMIT orderSubmitted(text(clOrdId), filled, averagePrice);
}

void VenuePump::filled(const std::string& clOrdId, int filled, double averagePrice) {
    Q_EMIT orderFilled(text(clOrdId), filled, averagePrice);
}

void VenuePump::cancelled(const std::string& clOrdId, int filled, double averagePrice,
                          const std::string& reason) {
    Q_EMIT orderCancelled(text(clOrdId), filled, averagePrice, text(reason));
}

void VenuePump::rejected(const std::string& clOrdId, const std::string& reason) {
    Q_EMIT orderRejected(text(clOrdId), text(reason));
}

void VenuePump::cancelRefused(const std::string& clOrdId, const std::string& reason) {
    Q_EMIT orderCancelRefused(text(clOrdId), text(reason));
}

void VenuePump::venueUp(const std::string& counterparty) {
    Q_EMIT venueLoggedOn(text(counterparty));
}

void VenuePump::venueDown(const std::string& reason) {
    Q_EMIT venueLoggedOff(text(reason));
}

void VenuePump::quote(const Quote& quote) {
    Q_EMIT quoteReceived(text(quote.symbol), quote.kind, quote.price, quote.size, quote.removed);
}

void VenuePump::noQuotes(const std::string& symbol, const std::string& reason) {
    Q_EMIT quotesRefused(text(symbol), text(reason));
}

} // namespace fixvenue
