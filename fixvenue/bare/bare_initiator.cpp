/*
 * Opens a FIX session from a settings file with QuickFIX and times how long an order takes to be
 * answered. QuickFIX calls the application object from its own thread, and callers wait on the
 * mutex and condition variable held there. Call start, then waitUntilUp, then roundTrip with one
 * order at a time, since only the latest answered id is kept.
 */
#include "fixvenue/bare/bare_initiator.h"

#include "fixvenue/fix_messages.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <quickfix/Application.h>
#include <quickfix/FileLog.h>
#include <quickfix/FileStore.h>
#include <quickfix/Session.h>
#include <quickfix/SessionSettings.h>
#include <quickfix/SocketInitiator.h>

namespace fixvenue {
namespace bare {

namespace {

// up turns true at the first logon and stays so; answered takes the ClOrdID of the latest
// application message, whatever its type.
class Application : public FIX::NullApplication {
public:
    void onLogon(const FIX::SessionID&) override {
        std::lock_guard<std::mutex> lock(mutex);
        up = true;
        changed.notify_all();
    }
    void fromApp(const FIX::Message& message,
                 const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                              FIX::IncorrectTagValue,
                                              FIX::UnsupportedMessageType) override {
        std::lock_guard<std::mutex> lock(mutex);
        answered = fieldOf(message, FIX::FIELD::ClOrdID);
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool up = false;
    std::string answered;
};

} // namespace

// Members are destroyed from the bottom up, so the initiator goes before the application and
// factories it refers to.
struct BareInitiator::Impl {
    Application application;
    std::unique_ptr<FIX::SessionSettings> settings;
    std::unique_ptr<FIX::FileStoreFactory> stores;
    std::unique_ptr<FIX::FileLogFactory> logs;
    std::unique_ptr<FIX::SocketInitiator> initiator;
    FIX::SessionID session{std::string(), std::string(), std::string()};
};

BareInitiator::BareInitiator()
    : m_impl(new Impl) {}

BareInitiator::~BareInitiator() {
    stop();
}

// Returns an empty string on success, otherwise QuickFIX's error text. Success means the initiator
// is running, not yet logged on. Orders go to the first session in the settings, which must hold
// at least one.
std::string BareInitiator::start(const std::string& settingsPath) {
    try {
        m_impl->settings.reset(new FIX::SessionSettings(settingsPath));
        m_impl->session = *m_impl->settings->getSessions().begin();
        m_impl->stores.reset(new FIX::FileStoreFactory(*m_impl->settings));
        m_impl->logs.reset(new FIX::FileLogFactory(*m_impl->settings));
        m_impl->initiator.reset(new FIX::SocketInitiator(m_impl->application, *m_impl->stores,
                                                         *m_impl->settings, *m_impl->logs));
        m_impl->initiator->start();
    } catch (const FIX::Exception& error) {
        return error.what();
    }
    return {};
}

bool BareInitiator::waitUntilUp(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_impl->application.mutex);
    return m_impl->application.changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                                [&] { return m_impl->application.up; });
}

// Returns the microseconds from before the message is built until its ClOrdID comes back, or -1
// after a second without it. An answer that arrives before the lock is taken still counts, as the
// predicate is tested before waiting. Each order needs a new id: sending A1 twice running would
// match the first answer at once.
double BareInitiator::roundTrip(const Order& order) {
    const auto start = std::chrono::steady_clock::now();
    FIX::Message message = newOrderSingle(order);
    FIX::Session::sendToTarget(message, m_impl->session);
    std::unique_lock<std::mutex> lock(m_impl->application.mutex);
    if (!m_impl->application.changed.wait_for(lock, std::chrono::seconds(1), [&] {
            return m_impl->application.answered == order.clOrdId;
        }))
        return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

void BareInitiator::stop() {
    if (!m_impl->initiator)
        return;
    // Passing true skips QuickFIX's wait for the logout to finish. The reset makes a later call,
    // such as the destructor's, return early.
    m_impl->initiator->stop(true);
    m_impl->initiator.reset();
}

} // namespace bare
} // namespace fixvenue
