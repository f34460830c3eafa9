#pragma once

// A venue the test scripts: it keeps what the workstation asks of it and
// answers only when told, as a counterparty answers later.

#include "paper/market/venue.h"

#include <QHash>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

namespace paper::testing {

class ScriptedVenue : public Venue {
public:
    QString name() const override { return m_name; }
    bool isLive() const override { return true; }
    bool isUp() const override { return m_up; }
    void setListener(VenueListener* listener) override { m_listener = listener; }

    VenueResult place(const VenueOrder& order) override {
        if (!refuseNext.isEmpty())
            return VenueResult::refused(std::exchange(refuseNext, QString()));
        placed.push_back(order);
        return VenueResult::taken();
    }
    VenueResult cancel(const QString& venueId) override {
        if (!m_up)
            return VenueResult::refused(QStringLiteral("the venue is down"));
        cancels << venueId;
        return VenueResult::taken();
    }
    VenueResult watch(const VenueContract& contract) override {
        watched << contract.symbol;
        return VenueResult::taken();
    }
    void unwatch(const VenueContract& contract) override { watched.removeOne(contract.symbol); }
    Handed handed(const QString& venueId, qint64 madeMs) const override {
        askedMadeMs.push_back(madeMs);
        const auto found = handedAs.find(venueId);
        return found == handedAs.end() ? Handed::Sent : found->second;
    }

    QString sentCurrency(const QString& venueId) const override {
        const VenueOrder* sent = order(venueId);
        return sent ? sent->contract.currency : rememberedCurrency.value(venueId);
    }

    // What handed() says of a venue id (Sent when not listed), and the
    // times it was asked about.
    std::map<QString, Handed> handedAs;
    mutable std::vector<qint64> askedMadeMs;
    // What sentCurrency() says of orders a venue of an earlier run was handed.
    QHash<QString, QString> rememberedCurrency;

    // What the workstation asked for, in order.
    std::vector<VenueOrder> placed;
    QStringList cancels;
    QStringList watched;
    // The next place is refused at once with this text.
    QString refuseNext;

    // The placed order with this venue id (the last when several).
    const VenueOrder* order(const QString& venueId) const {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it)
            if (it->venueId == venueId)
                return &*it;
        return nullptr;
    }

    // ---- What the test has the venue tell ----

    void working(const QString& id, qint32 filled = 0, double average = 0) {
        m_listener->venueWorking(id, filled, average);
    }
    void filled(const QString& id, qint32 filled, double average) {
        m_listener->venueFilled(id, filled, average);
    }
    void cancelled(const QString& id, qint32 filled = 0, double average = 0,
                   const QString& reason = QString()) {
        m_listener->venueCancelled(id, filled, average, reason);
    }
    void rejected(const QString& id, const QString& reason) {
        m_listener->venueRejected(id, reason);
    }
    void cancelRefused(const QString& id, const QString& reason) {
        m_listener->venueCancelRefused(id, reason);
    }
    void up(const QString& name) {
        m_up = true;
        m_name = name;
        m_listener->venueUp(name);
    }
    void down(const QString& reason) {
        m_up = false;
        m_listener->venueDown(reason);
    }
    void quote(const VenueQuote& quote) { m_listener->venueQuote(quote); }
    void noQuotes(const QString& symbol, const QString& reason) {
        m_listener->venueQuotesRefused(symbol, reason);
    }

private:
    VenueListener* m_listener = nullptr;
    QString m_name = QStringLiteral("SCRIPTED");
    bool m_up = true;
};

} // namespace paper::testing
