#pragma once

// What the console hears from the market: every order that starts working,
// fills or ends, and every session taken up under a client name, as Qt
// signals its models connect to. It is the market's one observer while it
// lives, and stamps each fill with the time by its clock (the market itself
// has none).

#include "paper/core/account_records.h"
#include "paper/market/paper_market.h"

#include <QObject>
#include <functional>

namespace paper::console {

class ConsoleFeed : public QObject, public MarketObserver {
    Q_OBJECT

public:
    // Wall-clock milliseconds since 1970-01-01 UTC.
    using Clock = std::function<qint64()>;

    ConsoleFeed(PaperMarket& market, Clock clock, QObject* parent = nullptr);
    ~ConsoleFeed() override;
    ConsoleFeed(const ConsoleFeed&) = delete;
    ConsoleFeed& operator=(const ConsoleFeed&) = delete;

    // A fill as the account keeps it, stamped with the time given.
    static paper::FillRecord recordOf(const FillView& fill, qint64 atMs);

Q_SIGNALS:
    void working(const paper::WorkingOrderView& order);
    void filled(const paper::FillRecord& fill, const QString& exchange);
    void ended(quint64 sequence);
    void clientNamed(paper::SessionId session, const QString& client);

private:
    void orderWorking(const WorkingOrderView& order) override;
    void orderFilled(const FillView& fill) override;
    void orderEnded(quint64 sequence) override;
    void sessionClient(SessionId session, const QString& client) override;

    PaperMarket& m_market;
    Clock m_clock;
    qint64 m_fills = 0;
};

} // namespace paper::console
