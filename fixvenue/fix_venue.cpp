/*
 * Runs one QuickFIX initiator session on behalf of the owner. start builds the store, log and
 * initiator, fills a new ledger from the message store, opens the event queue and only then
 * connects; stop takes it all down in an order that keeps QuickFIX's references valid. submit,
 * cancel and requestQuotes each check the request, record it in the ledger under the state mutex,
 * release the mutex and send. The ledger, the up flag and the queue sit in VenueState, which the
 * application called by QuickFIX is built on; drain hands the queued events to the owner.
 */
#include "fixvenue/fix_venue.h"

#include "fixvenue/fix_messages.h"
#include "fixvenue/order_checks.h"
#include "fixvenue/venue_application.h"
#include "fixvenue/venue_settings.h"
#include "fixvenue/venue_state.h"

#include <chrono>
#include <quickfix/DataDictionaryProvider.h>
#include <quickfix/FileLog.h>
#include <quickfix/FileStore.h>
#include <quickfix/Session.h>
#include <quickfix/SocketInitiator.h>
#include <vector>

namespace fixvenue {

namespace {

Result refusal(Refusal why, const std::string& reason) {
    return Result{why, reason};
}

const Result notStarted{Refusal::NotStarted, "the FIX venue is not started"};
const Result venueDown{Refusal::VenueDown, "the FIX venue is down"};

} // namespace

struct FixVenue::Impl {
    VenueState state;
    // Built from state, which must therefore stay declared before it.
    VenueApplication application{state};
    VenueSettings settings;
    std::unique_ptr<FIX::FileStoreFactory> stores;
    std::unique_ptr<FIX::FileLogFactory> logs;
    // Holds references to the application and to both factories, so it is declared after them and
    // destroyed before them.
    std::unique_ptr<FIX::SocketInitiator> initiator;
    FIX::Session* session = nullptr; // QuickFIX's, while started

    // The orders, cancels and quote requests the store still holds, so the
    // counterparty's answers to them find their order after a restart.
    void readBackStore();
    bool send(FIX::Message message);
};

void FixVenue::Impl::readBackStore() {
    const FIX::MessageStore* store = session->getStore();
    std::vector<std::string> messages;
    // Covers all numbers used so far: if the next is 8, messages 1 to 7 are read. In a new store
    // the next is 1, and the range 1 to 0 yields nothing.
    store->get(1, store->getNextSenderMsgSeqNum() - 1, messages);
    const std::shared_ptr<FIX::DataDictionary> dictionary = groupsDictionary();
    for (const std::string& raw : messages) {
        try {
            // The last argument turns validation off; the dictionary serves only to recognise
            // groups.
            application.rememberSent(FIX::Message(raw, *dictionary, false));
        } catch (const FIX::Exception&) {
            // A message the store cut short at a crash: nothing to answer.
        }
    }
}

// False stands for a refusal by QuickFIX and for an exception alike. QuickFIX calls the
// application from inside send, on the same thread, so callers let go of state.mutex first.
bool FixVenue::Impl::send(FIX::Message message) {
    try {
        return session->send(message);
    } catch (const FIX::Exception&) {
        return false;
    }
}

FixVenue::FixVenue()
    : m_impl(new Impl) {}

FixVenue::~FixVenue() {
    stop();
}

Result FixVenue::start(const std::string& settingsPath, const std::string& folder) {
    Impl& impl = *m_impl;
    // The initiator doubles as the started flag: it is set only between a successful start and
    // stop, and the other calls test it too.
    if (impl.initiator)
        return refusal(Refusal::Invalid, "the FIX venue is started already");
    impl.settings = loadSettings(settingsPath, folder);
    if (!impl.settings.error.empty())
        return refusal(Refusal::Invalid, impl.settings.error);
    try {
        impl.stores.reset(new FIX::FileStoreFactory(*impl.settings.settings));
        impl.logs.reset(new FIX::FileLogFactory(*impl.settings.settings));
        impl.initiator.reset(new FIX::SocketInitiator(impl.application, *impl.stores,
                                                      *impl.settings.settings, *impl.logs));
        // The initiator's constructor creates the session, so it can be looked up before anything
        // connects.
        impl.session = FIX::Session::lookupSession(impl.settings.session);
        if (!impl.settings.ownDictionary) {
            FIX::DataDictionaryProvider provider;
            // A FIX 4.2 session has no separate application version, so the dictionary registered
            // for its BeginString serves orders, reports and quotes as well.
            provider.addTransportDataDictionary(impl.settings.session.getBeginString(),
                                                groupsDictionary());
            impl.session->setDataDictionaryProvider(provider);
        }
        {
            std::lock_guard<std::mutex> lock(impl.state.mutex);
            // Starting again on the same object must not carry over entries of the earlier run;
            // what still counts is read back from the store next.
            impl.state.ledger = OrderLedger();
        }
        impl.readBackStore();
        // These three steps must stay in this order. Reports may arrive as soon as the initiator
        // starts, and need their orders in the ledger; a queue still closed would drop the first
        // events.
        impl.state.events.open();
        impl.initiator->start();
    } catch (const FIX::Exception& error) {
        impl.state.events.close();
        // Destroys the session too, so the pointer is cleared with it. With no initiator left,
        // start may be called again, and replaces the factories.
        impl.initiator.reset();
        impl.session = nullptr;
        return refusal(Refusal::Invalid,
                       "the FIX venue cannot start: " + std::string(error.what()));
    }
    return {};
}

void FixVenue::stop() {
    Impl& impl = *m_impl;
    if (!impl.initiator)
        return;
    // First let go of a report QuickFIX holds for the owner: it is not taken
    // (VenueApplication), so the counterparty sends it again next time.
    impl.state.events.close();
    if (impl.session->isLoggedOn()) {
        impl.session->logout();
        // Gives the logoff up to two seconds, and goes on at once when up turns false.
        std::unique_lock<std::mutex> lock(impl.state.mutex);
        impl.state.loggedOff.wait_for(lock, std::chrono::seconds(2),
                                      [&] { return !impl.state.up.load(); });
    }
    // With true, QuickFIX does not wait for the logoff itself, as that was done above. Its thread
    // has ended when this returns.
    impl.initiator->stop(true);
    // The sessions give their stores and logs back to the factories as they are destroyed, so the
    // initiator goes first.
    impl.initiator.reset();
    impl.logs.reset();
    impl.stores.reset();
    impl.session = nullptr;
    // Covers a logoff that did not come within the two seconds.
    impl.state.up = false;
}

bool FixVenue::isUp() const {
    return m_impl->state.up;
}

void FixVenue::setWakeup(std::function<void()> wakeup) {
    m_impl->state.events.setWakeup(std::move(wakeup));
}

void FixVenue::drain(Listener& listener) {
    m_impl->state.events.drain(listener);
}

Result FixVenue::submit(const Order& order) {
    Impl& impl = *m_impl;
    if (!impl.initiator)
        return notStarted;
    const Result checked = checkOrder(order);
    if (!checked.ok())
        return checked;
    {
        // One lock spans the id test, the up test and the remembering, so two calls with the same
        // ClOrdID cannot both pass. An order refused here for a venue that is down is not
        // remembered, and its id stays free.
        std::lock_guard<std::mutex> lock(impl.state.mutex);
        if (impl.state.ledger.used(order.clOrdId))
            return refusal(Refusal::IdUsed, "the ClOrdID " + order.clOrdId + " was used before");
        // Sent while down, QuickFIX would keep the order and send it at the
        // next logon, however late: refused instead.
        if (!impl.state.up)
            return venueDown;
        // In the ledger before it goes: the answer may come before send returns.
        impl.state.ledger.remember(order);
    }
    if (impl.send(newOrderSingle(order)))
        return {};
    std::lock_guard<std::mutex> lock(impl.state.mutex);
    // The entry stays, so the ClOrdID counts as used, but as Done it makes a later cancel answer
    // OrderDone. find is not null here, as the order was remembered above.
    impl.state.ledger.find(order.clOrdId)->state = SentOrder::State::Done;
    return venueDown;
}

Result FixVenue::cancel(const std::string& clOrdId) {
    Impl& impl = *m_impl;
    if (!impl.initiator)
        return notStarted;
    Order order;
    std::string cancelId;
    {
        std::lock_guard<std::mutex> lock(impl.state.mutex);
        SentOrder* sent = impl.state.ledger.find(clOrdId);
        if (!sent)
            return refusal(Refusal::UnknownOrder, "the FIX venue sent no order " + clOrdId);
        if (sent->state == SentOrder::State::Done)
            return refusal(Refusal::OrderDone, "the order " + clOrdId + " has already ended");
        if (!impl.state.up)
            return venueDown;
        // Copied, because sent points into the ledger and must not be used once the mutex is
        // released.
        order = sent->order;
        cancelId = impl.state.ledger.nextCancelId(clOrdId);
        // Recorded before sending, so that a quick refusal of the cancel can be traced to its
        // order. The order's own state is left alone, since it goes on working until the
        // counterparty answers.
        impl.state.ledger.rememberCancel(cancelId, clOrdId);
    }
    return impl.send(orderCancelRequest(order, cancelId)) ? Result() : venueDown;
}

Result FixVenue::requestQuotes(const Contract& contract) {
    Impl& impl = *m_impl;
    if (!impl.initiator)
        return notStarted;
    const Result checked = checkContract(contract);
    if (!checked.ok())
        return checked;
    std::string requestId;
    {
        std::lock_guard<std::mutex> lock(impl.state.mutex);
        if (!impl.state.up)
            return venueDown;
        requestId = impl.state.ledger.nextQuoteRequestId(contract.symbol);
        // A refusal from the counterparty names the request id, while the listener is told the
        // symbol; this entry links the two.
        impl.state.ledger.rememberQuoteRequest(requestId, contract.symbol);
    }
    return impl.send(marketDataRequest(requestId, contract)) ? Result() : venueDown;
}

FixVenue::Handed FixVenue::handed(const std::string& clOrdId, long long madeMs) const {
    Impl& impl = *m_impl;
    {
        std::lock_guard<std::mutex> lock(impl.state.mutex);
        if (impl.state.ledger.knows(clOrdId))
            return Handed::Sent;
    }
    // A session that keeps no messages (PersistMessages=N) tells nothing.
    if (!impl.session || !impl.session->getPersistMessages())
        return Handed::NotKnown;
    try {
        const FIX::UtcTimeStamp created = impl.session->getStore()->getCreationTime();
        // The store may keep its creation time to the second only: an order
        // made within a second of it cannot be told apart.
        const long long createdMs = static_cast<long long>(created.getTimeT()) * 1000;
        // For a store created at second 10, createdMs is 10000: an order made at 11000 gives
        // NotKnown, one made at 11001 gives Never.
        return createdMs + 1000 < madeMs ? Handed::Never : Handed::NotKnown;
    } catch (const FIX::Exception&) {
        return Handed::NotKnown;
    }
}

std::string FixVenue::currencySent(const std::string& clOrdId) const {
    std::lock_guard<std::mutex> lock(m_impl->state.mutex);
    const SentOrder* sent = m_impl->state.ledger.find(clOrdId);
    // The returned string is made before the lock is released, so no pointer into the ledger gets
    // out.
    return sent ? sent->order.contract.currency : std::string();
}

int FixVenue::knownOrders() const {
    std::lock_guard<std::mutex> lock(m_impl->state.mutex);
    return m_impl->state.ledger.orders();
}

} // namespace fixvenue
