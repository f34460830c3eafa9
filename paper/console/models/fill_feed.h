#pragma once

// Every new fill as the account keeps it: the console's tables that count
// fills (Fills, Realised by day, the chart) take them from here, so each
// sees the account's own sequence and fees. The market writes a fill to the
// account before it tells the console of it, so a fill the feed hears is
// read back from the account at once; without an account (a market in
// memory only) the feed's own record is passed on, with no fees.

#include "paper/console/models/console_feed.h"
#include "paper/core/account_history.h"

#include <QObject>
#include <vector>

namespace paper::console {

class FillFeed : public QObject {
    Q_OBJECT

public:
    // history: the account's, or none. It must outlive the feed.
    FillFeed(ConsoleFeed& feed, const paper::AccountHistory* history, QObject* parent = nullptr);

    const paper::AccountHistory* history() const { return m_history; }
    // The newest fill the account held when the feed was made (0: none);
    // every fill added comes after it.
    qint64 startSequence() const { return m_start; }

Q_SIGNALS:
    // Fills new since the last, oldest first.
    void added(const std::vector<paper::HistoryFill>& fills);

private:
    void take(const paper::FillRecord& fill);

    const paper::AccountHistory* m_history;
    qint64 m_start = 0;
    qint64 m_last = 0;
};

} // namespace paper::console
