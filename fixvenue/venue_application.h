#pragma once

// The venue's side of the FIX session: what QuickFIX calls on its own thread.
// It keeps the ledger current and turns the counterparty's messages into the
// venue's events.

#include "fixvenue/venue_state.h"

#include <quickfix/Application.h>
#include <quickfix/Message.h>
#include <string>
#include <vector>

namespace fixvenue {

class VenueApplication : public FIX::Application {
public:
    explicit VenueApplication(VenueState& state)
        : m_state(state) {}

    void onCreate(const FIX::SessionID&) override {}
    void onLogon(const FIX::SessionID& session) override;
    void onLogout(const FIX::SessionID& session) override;
    void toAdmin(FIX::Message&, const FIX::SessionID&) override {}
    // QuickFIX 1.15's interface carries dynamic exception specifications, and
    // an override must repeat them.
    void toApp(FIX::Message& message, const FIX::SessionID&) throw(FIX::DoNotSend) override;
    void fromAdmin(const FIX::Message& message,
                   const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                FIX::IncorrectTagValue, FIX::RejectLogon) override;
    void fromApp(const FIX::Message& message,
                 const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                              FIX::IncorrectTagValue,
                                              FIX::UnsupportedMessageType) override;

    // A message read back from the message store at start, as if just sent.
    void rememberSent(const FIX::Message& message);

private:
    std::vector<Event> executionReport(const FIX::Message& message);
    std::vector<Event> cancelReject(const FIX::Message& message);
    std::vector<Event> messageRefused(const FIX::Message& message, const std::string& reason);
    std::vector<Event> quotes(const FIX::Message& message, bool incremental);
    std::vector<Event> quotesRefused(const FIX::Message& message);
    // Hands the events over and returns once the owner has them; when the
    // venue stops first, the message is not taken (see the .cpp).
    void handOver(std::vector<Event> events);
    void recordSent(const FIX::Message& message); // with the state's lock held

    VenueState& m_state;
};

} // namespace fixvenue
