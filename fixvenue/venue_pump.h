#pragma once

// The FIX venue for a Qt owner: the venue's wake-up becomes a queued call on
// the pump's thread, which drains the venue and raises each event as a
// signal, on that thread, in the order the counterparty sent them.

#include "fixvenue/fix_venue.h"

#include <QObject>
#include <QString>
#include <atomic>

namespace fixvenue {

class VenuePump : public QObject, private Listener {
    Q_OBJECT
public:
    // Sets the venue's wake-up: make the pump before starting the venue, and
    // stop the venue before the pump goes.
    explicit VenuePump(FixVenue& venue, QObject* parent = nullptr);
    ~VenuePump() override;

    // Drains now (the queued call does the same).
    void pump();

Q_SIGNALS:
    void orderSubmitted(const QString& clOrdId, int filled, double averagePrice);
    void orderFilled(const QString& clOrdId, int filled, double averagePrice);
    void orderCancelled(const QString& clOrdId, int filled, double averagePrice,
                        const QString& reason);
    void orderRejected(const QString& clOrdId, const QString& reason);
    void orderCancelRefused(const QString& clOrdId, const QString& reason);
    void venueLoggedOn(const QString& counterparty);
    void venueLoggedOff(const QString& reason);
    void quoteReceived(const QString& symbol, fixvenue::Quote::Kind kind, double price, int size,
                       bool removed);
    void quotesRefused(const QString& symbol, const QString& reason);

private:
    void submitted(const std::string& clOrdId, int filled, double averagePrice) override;
    void filled(const std::string& clOrdId, int filled, double averagePrice) override;
    void cancelled(const std::string& clOrdId, int filled, double averagePrice,
                   const std::string& reason) override;
    void rejected(const std::string& clOrdId, const std::string& reason) override;
    void cancelRefused(const std::string& clOrdId, const std::string& reason) override;
    void venueUp(const std::string& counterparty) override;
    void venueDown(const std::string& reason) override;
    void quote(const Quote& quote) override;
    void noQuotes(const std::string& symbol, const std::string& reason) override;

    FixVenue& m_venue;
    // One queued call at a time is enough: it drains everything.
    std::atomic<bool> m_posted{false};
};

} // namespace fixvenue
