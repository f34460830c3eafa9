/*
 * Drives one workstation session over a blocking loopback socket and turns the event lines that
 * come back into tick counts, gaps and fills. start() sends the opening and every subscription in
 * one go, then hands receiving to a reader thread, while orders are still sent from the caller's
 * thread. The reader splits the stream into lines, keeps running totals in atomics, and updates
 * the measuring window and the set of filled orders under one mutex. beginWindow() and endWindow()
 * bracket a measurement on a running probe, and stop() ends the reader before it closes the
 * socket.
 */
#pragma once

// A well-behaved client that measures what it gets: it opens a session,
// subscribes to a quote board and reads on a thread of its own with plain
// sockets, counting tick lines and the largest gap between reads that brought
// ticks, so that measuring costs next to nothing and nothing else in the
// process holds it up. It can place a market order and wait for its fill.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace paper::testing {

// Two futures and 37 stocks, as on a quote board.
inline QStringList boardSymbols() {
    return {"ES",   "NQ",   "AAPL", "MSFT", "IBM",  "INTC", "CSCO", "ORCL", "DELL", "AMZN",
            "EBAY", "YHOO", "QCOM", "AMAT", "KLAC", "NVDA", "TXN",  "MU",   "GE",   "F",
            "GM",   "T",    "VZ",   "XOM",  "CVX",  "JPM",  "C",    "BAC",  "WFC",  "KO",
            "PEP",  "MCD",  "WMT",  "HD",   "DIS",  "BA",   "CAT",  "MMM",  "PG"};
}

inline QByteArray subscribeLine(int tickerId, const QString& symbol) {
    const bool future = symbol == QLatin1String("ES") || symbol == QLatin1String("NQ");
    // The first arg() fills %1 and the four-value one then fills %2 to %5 in a single pass. ES
    // gives FUT, 200209 and GLOBEX; IBM gives STK, an empty expiry and INSTINET.
    return QStringLiteral("{\"call\":\"subscribeQuotes\",\"tickerId\":%1,\"symbol\":\"%2\","
                          "\"secType\":\"%3\",\"expiry\":\"%4\",\"strike\":0,\"right\":\"\","
                          "\"exchange\":\"%5\",\"currency\":\"\"}\n")
        .arg(tickerId)
        .arg(symbol, future ? QStringLiteral("FUT") : QStringLiteral("STK"),
             future ? QStringLiteral("200209") : QString(),
             future ? QStringLiteral("GLOBEX") : QStringLiteral("INSTINET"))
        .toUtf8();
}

class TickProbe {
public:
    using Clock = std::chrono::steady_clock;

    struct Window {
        qint64 ticks = 0;
        double seconds = 0;
        qint64 largestGapMs = 0;
        double perSecond() const { return seconds > 0 ? double(ticks) / seconds : 0; }
    };

    TickProbe() = default;
    // A std::thread destroyed while still joinable ends the program, so the reader has to be
    // joined here even when the caller never called stop().
    ~TickProbe() { stop(); }
    TickProbe(const TickProbe&) = delete;
    TickProbe& operator=(const TickProbe&) = delete;

    // Connects, opens the session (protocol 2, with the workstation's token
    // when given) and subscribes the first `subscriptions` board symbols;
    // false when it cannot connect.
    bool start(quint16 port, const QString& session, int subscriptions,
               const QString& token = QString()) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failure here or further down leaves the descriptor open in m_fd; stop() or the
        // destructor closes it.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        QByteArray opening =
            QStringLiteral("{\"call\":\"openConnection\",\"host\":\"\",\"port\":"
                           "7496,\"protocol\":2,\"session\":\"%1\",\"client\":"
                           "\"probe\"%2}\n")
                .arg(session,
                     token.isEmpty() ? QString() : QStringLiteral(",\"token\":\"%1\"").arg(token))
                .toUtf8();
        const QStringList symbols = boardSymbols();
        // Ticker ids start at 1 and symbols repeat once the board's 39 are used up: row 40 takes
        // index 39 % 39 = 0, so it is ES again under id 40.
        for (int row = 1; row <= subscriptions; ++row)
            opening += subscribeLine(row, symbols[(row - 1) % symbols.size()]);
        if (!sendAll(opening))
            return false;
        // Started last, so m_fd is settled before the reader uses it without a lock. Answers that
        // arrive earlier wait in the socket's receive buffer.
        m_reader = std::thread([this] { read(); });
        return true;
    }

    // The reader sees the flag within about 50 ms, its poll timeout. It must be joined before the
    // close, since it still polls and receives on m_fd. A second call does nothing more. The flag
    // stays set, so a probe serves one start().
    void stop() {
        m_stopping = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    void beginWindow() {
        std::lock_guard lock(m_mutex);
        m_windowStart = Clock::now();
        // Counting from the window's start makes the wait for the first tick a gap too.
        m_lastTickRead = m_windowStart;
        m_windowTicks = 0;
        m_largestGap = Clock::duration::zero();
        m_inWindow = true;
    }
    Window endWindow() {
        std::lock_guard lock(m_mutex);
        const auto end = Clock::now();
        // The silence after the last tick counts as well. In a 10 s window with ticks read at 2 s
        // and 3 s the gaps are 2, 1 and 7 s, so largestGapMs is 7000; with no ticks it is the
        // whole window.
        m_largestGap = std::max(m_largestGap, end - m_lastTickRead);
        m_inWindow = false;
        Window window;
        window.ticks = m_windowTicks;
        window.seconds = std::chrono::duration<double>(end - m_windowStart).count();
        window.largestGapMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_largestGap).count();
        return window;
    }

    // A market order (with sentAt now), then waits for it to be filled.
    bool marketOrderFills(int orderId, int timeoutMs) {
        const QByteArray line =
            QStringLiteral("{\"call\":\"submitOrder\",\"orderId\":%1,\"action\":\"BUY\","
                           "\"quantity\":1,\"symbol\":\"ES\",\"secType\":\"FUT\",\"expiry\":"
                           "\"200209\",\"strike\":0,\"right\":\"\",\"exchange\":\"GLOBEX\","
                           "\"currency\":\"\",\"orderType\":\"MKT\",\"price\":0,\"auxPrice\":0,"
                           "\"sentAt\":%2}\n")
                .arg(orderId)
                .arg(QDateTime::currentMSecsSinceEpoch())
                .toUtf8();
        if (!sendAll(line))
            return false;
        std::unique_lock lock(m_mutex);
        // The predicate is checked before waiting, so a fill the reader noted between the send and
        // this line is not missed. Ids are never taken out of m_filled, so each order needs an id
        // of its own. False means the time ran out.
        return m_filledChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return m_filled.contains(orderId); });
    }

    qint64 ticks() const { return m_ticks; }
    bool closed() const { return m_closed; }
    bool caughtUp() const { return m_caughtUp; }

private:
    bool sendAll(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return instead of a SIGPIPE that would end the
            // process.
            const ssize_t n = ::send(m_fd, bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    void read() {
        QByteArray pending;
        char buffer[65536];
        while (!m_stopping) {
            pollfd poller{m_fd, POLLIN, 0};
            if (::poll(&poller, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero is the other side's orderly end and a negative value an error; both set
            // closed(), which stop() alone does not.
            if (n <= 0) {
                m_closed = true;
                return;
            }
            pending.append(buffer, n);
            qint64 ticks = 0;
            qsizetype from = 0;
            qsizetype end;
            while ((end = pending.indexOf('\n', from)) >= 0) {
                // The view points into pending, so nothing may change pending until the loop is
                // done; the lines used are removed together afterwards and an unfinished one stays
                // for the next read. Matching by prefix avoids parsing JSON, but relies on "event"
                // being the first key, without spaces.
                const QByteArrayView line = QByteArrayView(pending).sliced(from, end - from);
                if (line.startsWith("{\"event\":\"onPriceTick\"") ||
                    line.startsWith("{\"event\":\"onSizeTick\""))
                    ++ticks;
                else if (line.startsWith("{\"event\":\"caughtUp\""))
                    m_caughtUp = true;
                else if (line.startsWith("{\"event\":\"onOrderStatus\"") &&
                         line.contains("\"status\":\"Filled\""))
                    noteFilled(line);
                from = end + 1;
            }
            pending.remove(0, from);
            // A read that brings 12 tick lines adds 12 ticks but one gap at most. Reads with no
            // ticks leave m_lastTickRead alone, so other events do not hide a silence.
            if (ticks > 0) {
                m_ticks += ticks;
                std::lock_guard lock(m_mutex);
                if (m_inWindow) {
                    const auto now = Clock::now();
                    m_largestGap = std::max(m_largestGap, now - m_lastTickRead);
                    m_lastTickRead = now;
                    m_windowTicks += ticks;
                }
            }
        }
    }

    void noteFilled(QByteArrayView line) {
        const qsizetype at = line.indexOf("\"orderId\":");
        if (at < 0)
            return;
        int parsed = 0;
        // The key with its quotes and colon is 10 characters long. From "orderId":42, the digits
        // give 4, then 4 * 10 + 2 = 42, and the comma ends the number.
        for (const char c : line.sliced(at + 10)) {
            if (c < '0' || c > '9')
                break;
            parsed = parsed * 10 + (c - '0');
        }
        {
            std::lock_guard lock(m_mutex);
            m_filled.insert(parsed);
        }
        // Notified after the lock is released, so the woken waiter can take the mutex straight
        // away.
        m_filledChanged.notify_all();
    }

    int m_fd = -1;
    std::thread m_reader;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_caughtUp{false};
    std::atomic<qint64> m_ticks{0};
    // Guards m_filled and the window's fields below, which the reader and the caller share; the
    // atomics above are read without it.
    std::mutex m_mutex;
    std::condition_variable m_filledChanged;
    std::set<int> m_filled;
    bool m_inWindow = false;
    Clock::time_point m_windowStart;
    Clock::time_point m_lastTickRead;
    Clock::duration m_largestGap{};
    qint64 m_windowTicks = 0;
};

} // namespace paper::testing
