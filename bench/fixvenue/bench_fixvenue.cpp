// An order through the FIX venue, from submit to its "submitted" event on
// the owner's thread, against QuickFIX's executor on loopback; beside it a
// bare QuickFIX initiator sending the same NewOrderSingle and reading its
// ExecutionReport. Both run on their own session of the same executor, in
// turn, order by order. Each trial prints the medians and their ratio; the
// end, the median and the worst ratio over the trials.
//   bench_fixvenue [TRIALS [ORDERS]]

#include "bench/median.h"
#include "fixvenue/bare/bare_initiator.h"
#include "fixvenue/fix_venue.h"
#include "fixvenue/tests/fix_peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace fixvenue;
using namespace fixvenue::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The owner: woken by the venue, it drains on this thread and notes the
// order its "submitted" was for.
class Owner : public Listener {
public:
    void wake() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
        m_changed.notify_all();
    }
    // Drains until `id` is submitted; false after a second without.
    bool waitSubmitted(FixVenue& venue, const std::string& id) {
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (m_submitted != id) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [this] { return m_woken; }))
                return false;
            m_woken = false;
            lock.unlock();
            venue.drain(*this);
        }
        return true;
    }
    bool waitUp(FixVenue& venue) {
        for (int i = 0; i < 100 && !m_up; ++i) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_woken; });
            m_woken = false;
            lock.unlock();
            venue.drain(*this);
        }
        return m_up;
    }

    void submitted(const std::string& id, int, double) override { m_submitted = id; }
    void filled(const std::string&, int, double) override {}
    void cancelled(const std::string&, int, double, const std::string&) override {}
    void rejected(const std::string&, const std::string&) override {}
    void cancelRefused(const std::string&, const std::string&) override {}
    void venueUp(const std::string&) override { m_up = true; }
    void venueDown(const std::string&) override { m_up = false; }
    void quote(const Quote&) override {}
    void noQuotes(const std::string&, const std::string&) override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_up = false;
    std::string m_submitted;
};

Order order(const std::string& id) {
    Order order;
    order.clOrdId = id;
    order.quantity = 1;
    order.contract = Contract{"ESM6", "FUT", "202606", "CME", "USD"};
    order.price = 5000.25;
    return order;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int orders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    QTemporaryDir folder;
    PeerProcess executor(QStringLiteral("executor"), folder.filePath(QStringLiteral("executor")),
                         QStringLiteral("EXECUTOR"),
                         {QStringLiteral("VENUE"), QStringLiteral("BARE")});
    executor.start();
    const QDeadlineTimer listening(10000);
    while (!executor.isListening() && !listening.hasExpired())
        QThread::msleep(20);

    const QString venueSettings = folder.filePath(QStringLiteral("venue.cfg"));
    writeText(venueSettings, initiatorSettings(executor.port(), QStringLiteral("VENUE"),
                                               QStringLiteral("EXECUTOR")));
    const QString bareSettings = folder.filePath(QStringLiteral("bare.cfg"));
    // The bare initiator keeps a file store and log too, as the venue does.
    writeText(
        bareSettings,
        initiatorSettings(executor.port(), QStringLiteral("BARE"), QStringLiteral("EXECUTOR"))
            .replace(QStringLiteral("[DEFAULT]\n"),
                     QStringLiteral("[DEFAULT]\nUseDataDictionary=N\nFileStorePath=%1/bare/store\n"
                                    "FileLogPath=%1/bare/log\n")
                         .arg(folder.path())));

    FixVenue venue;
    Owner owner;
    venue.setWakeup([&owner] { owner.wake(); });
    const Result started = venue.start(venueSettings.toStdString(),
                                       folder.filePath(QStringLiteral("venue")).toStdString());
    bare::BareInitiator bare;
    const std::string bareStarted = bare.start(bareSettings.toStdString());
    if (!started.ok() || !bareStarted.empty() || !owner.waitUp(venue) || !bare.waitUntilUp(10000)) {
        std::fprintf(stderr, "cannot start: %s %s\n", started.reason.c_str(), bareStarted.c_str());
        return 1;
    }

    std::printf("order to submitted, %d orders a trial (microseconds)\n", orders);
    std::vector<double> ratios;
    for (int trial = 1; trial <= trials; ++trial) {
        std::vector<double> throughVenue;
        std::vector<double> throughBare;
        for (int n = 0; n < orders; ++n) {
            // Appended, not "T" + string: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
            std::string id = "T";
            id += std::to_string(trial) + "-" + std::to_string(n);
            const auto start = Clock::now();
            if (!venue.submit(order("V" + id)).ok() || !owner.waitSubmitted(venue, "V" + id)) {
                std::fprintf(stderr, "the venue lost order V%s\n", id.c_str());
                return 1;
            }
            throughVenue.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            const double bareTrip = bare.roundTrip(order("B" + id));
            if (bareTrip < 0) {
                std::fprintf(stderr, "the bare initiator lost order B%s\n", id.c_str());
                return 1;
            }
            throughBare.push_back(bareTrip);
        }
        const double venueMedian = bench::medianOf(throughVenue);
        const double bareMedian = bench::medianOf(throughBare);
        ratios.push_back(venueMedian / bareMedian);
        std::printf("trial %d: venue %.1f, bare %.1f, ratio %.2f\n", trial, venueMedian, bareMedian,
                    ratios.back());
    }
    std::printf("ratio over %d trials: median %.2f, worst %.2f\n", trials, bench::medianOf(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    venue.stop();
    bare.stop();
    return 0;
}
