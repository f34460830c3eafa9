/*
 * Takes each fill heard as a cue to read all the account's fills after m_last and passes them on
 * as one batch, or passes on the fill itself when no open history was given.
 */
#include "paper/console/models/fill_feed.h"

namespace paper::console {

namespace {
constexpr int kReadAtOnce = 256;
}

FillFeed::FillFeed(ConsoleFeed& feed, const paper::AccountHistory* history, QObject* parent)
    : QObject(parent)
    , m_history(history && history->isOpen() ? history : nullptr) {
    if (m_history)
        m_start = m_history->lastSequence();
    // Fills the account already held are not told again.
    m_last = m_start;
    connect(&feed, &ConsoleFeed::filled, this, &FillFeed::take);
}

void FillFeed::take(const paper::FillRecord& fill) {
    std::vector<paper::HistoryFill> fills;
    if (!m_history) {
        fills.push_back({fill, 0.0});
        m_last = fill.sequence;
    } else {
        // Usually just the one; all that came since, should a fill have been
        // told late.
        for (;;) {
            std::vector<paper::HistoryFill> page = m_history->oldestAfter(m_last, kReadAtOnce);
            if (page.empty())
                break;
            m_last = page.back().fill.sequence;
            fills.insert(fills.end(), std::make_move_iterator(page.begin()),
                         std::make_move_iterator(page.end()));
            // A full page may have more behind it: 300 waiting fills come as pages of 256 and 44.
            if (static_cast<int>(page.size()) < kReadAtOnce)
                break;
        }
    }
    // Empty when an earlier batch already took this fill along.
    if (!fills.empty())
        Q_EMIT added(fills);
}

} // namespace paper::console
