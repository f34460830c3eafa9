#pragma once

// The workstation's live venue: its single orders and quote requests sent to
// a FIX counterparty through fixvenue::FixVenue, and what the counterparty
// answers given back on the workstation's thread (fixvenue::VenuePump).
//
// Nothing is emulated: an order type or a quote request the counterparty
// refuses comes back refused with its own text (and the tag it named), never
// worked here instead. The order's venue id is its ClOrdID, which the
// workstation makes unique in the account and never uses again; QuickFIX's
// message store keeps what was sent, so a restart finds its orders again.

#include "fixvenue/fix_venue.h"
#include "fixvenue/venue_pump.h"
#include "paper/market/venue.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace livevenue {

class FixLiveVenue : public QObject, public paper::Venue {
    Q_OBJECT
public:
    explicit FixLiveVenue(QObject* parent = nullptr);
    ~FixLiveVenue() override; // stops the venue

    // Reads the QuickFIX settings file and starts connecting; store and log
    // where the file says, else in `folder`. Empty on success, else why not.
    QString start(const QString& settingsPath, const QString& folder);
    void stop();
    // The counterparty (TargetCompID), known from the settings before logon.
    void setCounterparty(const QString& name) { m_name = name; }
    // What each ClOrdID starts with before the venue id: the account's tag
    // (live_settings.h). Reports of ClOrdIDs without it are another
    // account's, and dropped. Set before start.
    void setIdPrefix(const QString& prefix) { m_prefix = prefix; }

    QString name() const override { return m_name; }
    bool isLive() const override { return true; }
    bool isUp() const override { return m_venue.isUp(); }
    void setListener(paper::VenueListener* listener) override { m_listener = listener; }
    paper::VenueResult place(const paper::VenueOrder& order) override;
    paper::VenueResult cancel(const QString& venueId) override;
    paper::VenueResult watch(const paper::VenueContract& contract) override;
    void unwatch(const paper::VenueContract& contract) override;
    Handed handed(const QString& venueId, qint64 madeMs) const override;
    QString sentCurrency(const QString& venueId) const override;

    // Maps the workstation's contract and order to the venue's.
    static fixvenue::Contract contractOf(const paper::VenueContract& contract);
    static fixvenue::Order orderOf(const paper::VenueOrder& order, const QString& prefix = {});

private:
    void wire();
    paper::VenueResult resultOf(const fixvenue::Result& result) const;
    // The venue id of a ClOrdID of this account; nothing for another's.
    std::optional<QString> venueIdOf(const QString& clOrdId) const;

    fixvenue::FixVenue m_venue;
    std::unique_ptr<fixvenue::VenuePump> m_pump;
    paper::VenueListener* m_listener = nullptr;
    QString m_name;
    QString m_prefix;
    // Instruments watched: a MarketDataRequest goes once per symbol, and
    // again at each logon (a subscription ends with its FIX session).
    QHash<QString, int> m_watched; // by symbol: how many watch it
    QHash<QString, paper::VenueContract> m_watchedContracts;
};

} // namespace livevenue
