/*
 * Passes events from the threads that post them to the one that drains, in order, under one mutex
 * that is released around each listener call. Two running counts tie the sides together: m_posted
 * numbers events as they are appended and m_handedUp counts callbacks that have returned, so
 * postAndWait sleeps until the second reaches the number of its own last event. The queue starts
 * closed and drops what is posted until open is called.
 */
#include "fixvenue/event_queue.h"

#include <utility>

namespace fixvenue {

void EventQueue::setWakeup(std::function<void()> wakeup) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

void EventQueue::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
}

void EventQueue::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        // Dropped events will not be handed up, so they leave the count too. With 5 posted, 2
        // handed up, 1 in its callback and 2 waiting, m_posted falls to 3, which m_handedUp
        // reaches when that callback returns; otherwise later waits would not end.
        m_posted -= m_events.size();
        m_events.clear();
    }
    m_handled.notify_all();
}

std::uint64_t EventQueue::push(std::vector<Event>& events) {
    for (Event& event : events)
        m_events.push_back(std::move(event));
    m_posted += events.size();
    return m_posted;
}

void EventQueue::post(std::vector<Event> events) {
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open || events.empty())
            return;
        push(events);
        // Copied so that it runs after the lock is released: a wake-up that drained at once would
        // otherwise block on m_mutex.
        wakeup = m_wakeup;
    }
    if (wakeup)
        wakeup();
}

bool EventQueue::postAndWait(std::vector<Event> events) {
    std::function<void()> wakeup;
    std::uint64_t last = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return false;
        if (events.empty())
            return true;
        last = push(events);
        wakeup = m_wakeup;
    }
    if (wakeup)
        wakeup();
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so events drained between the push and this wait
    // are not missed.
    m_handled.wait(lock, [&] { return !m_open || m_handedUp >= last; });
    return m_handedUp >= last;
}

void EventQueue::drain(Listener& listener) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A listener that drains again from inside a callback gets nothing more:
    // the outer drain goes on with the rest, in order.
    if (m_draining)
        return;
    m_draining = true;
    while (!m_events.empty()) {
        const Event event = std::move(m_events.front());
        m_events.pop_front();
        lock.unlock();
        deliver(event, listener);
        lock.lock();
        ++m_handedUp;
        m_handled.notify_all();
    }
    m_draining = false;
}

void EventQueue::deliver(const Event& event, Listener& listener) {
    switch (event.kind) {
    case Event::Kind::Submitted:
        listener.submitted(event.id, event.filled, event.averagePrice);
        break;
    case Event::Kind::Filled:
        listener.filled(event.id, event.filled, event.averagePrice);
        break;
    case Event::Kind::Cancelled:
        listener.cancelled(event.id, event.filled, event.averagePrice, event.text);
        break;
    case Event::Kind::Rejected:
        listener.rejected(event.id, event.text);
        break;
    case Event::Kind::CancelRefused:
        listener.cancelRefused(event.id, event.text);
        break;
    case Event::Kind::Up:
        listener.venueUp(event.id);
        break;
    case Event::Kind::Down:
        listener.venueDown(event.text);
        break;
    case Event::Kind::Quote:
        listener.quote(event.quote);
        break;
    case Event::Kind::NoQuotes:
        listener.noQuotes(event.id, event.text);
        break;
    }
}

} // namespace fixvenue
