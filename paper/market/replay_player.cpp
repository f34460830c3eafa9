/*
 * Maps a clock onto the recorded time of a replay and hands over the quotes that have fallen due.
 * advance plays them and arm sets a single-shot timer for the next one; start, resuming and each
 * timeout run the two in that order. The file time reached is worked out from m_positionAtResume
 * and m_resumedAt, which are reset together at start and at each pause or resume.
 */
#include "paper/market/replay_player.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace paper {

namespace {

// The timer's longest wait: a file with hours between two quotes still
// looks at the clock now and then, so a clock that jumps is caught up.
constexpr qint64 kLongestWaitMs = 60000;

} // namespace

// The speed is clamped because arm divides by it: a speed of 0 becomes 0.000001.
ReplayPlayer::ReplayPlayer(std::shared_ptr<const TickReplay> replay, double speed, Play play,
                           Clock clock, QObject* parent)
    : QObject(parent)
    , m_replay(std::move(replay))
    , m_speed(std::clamp(speed, 1e-6, kMaxSpeed))
    , m_play(std::move(play))
    , m_clock(std::move(clock)) {
    if (!m_clock) {
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        m_clock = [elapsed] { return elapsed->elapsed(); };
    }
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        advance();
        arm();
    });
}

void ReplayPlayer::start() {
    if (m_started)
        return;
    m_started = true;
    m_resumedAt = m_clock();
    m_positionAtResume = 0;
    // Started while paused, the player only records that it has started; setPaused(false) then
    // plays the first quote.
    if (!m_paused) {
        advance();
        arm();
    }
}

void ReplayPlayer::setPaused(bool paused) {
    if (paused == m_paused)
        return;
    // Must come before m_paused changes, as position() stops reading the clock once paused. At
    // speed 2, resumed at clock 1000 from 0 and paused at 1500, it keeps 1000, and the next resume
    // goes on from there.
    if (paused)
        m_positionAtResume = static_cast<double>(position());
    m_paused = paused;
    m_resumedAt = m_clock();
    if (paused) {
        m_timer.stop();
    } else if (m_started) {
        advance();
        arm();
    }
}

qint64 ReplayPlayer::position() const {
    if (!m_started)
        return 0;
    if (m_paused)
        return static_cast<qint64>(m_positionAtResume);
    const double since = static_cast<double>(m_clock() - m_resumedAt);
    return static_cast<qint64>(std::floor(m_positionAtResume + since * m_speed));
}

bool ReplayPlayer::finished() const {
    return m_next >= static_cast<qsizetype>(m_replay->quotes().size());
}

int ReplayPlayer::advance() {
    // The finished() test also keeps quotes.front() below from being called on an empty list.
    if (!m_started || m_paused || finished())
        return 0;
    const std::vector<RecordedQuote>& quotes = m_replay->quotes();
    const qint64 first = quotes.front().atMs;
    const qint64 reached = position();
    int played = 0;
    while (!finished() && played < kQuotesPerTurn &&
           quotes[static_cast<size_t>(m_next)].atMs - first <= reached) {
        // Counted before it is played: a play that pauses or stops the
        // player leaves it at the next quote.
        const RecordedQuote& quote = quotes[static_cast<size_t>(m_next++)];
        m_play(quote);
        ++played;
        // The callback may have paused the player, so the quotes still due wait for the resume.
        if (m_paused)
            break;
    }
    // Later calls return at the top once finished, so the end is not announced again.
    if (played > 0 && finished())
        Q_EMIT finishedPlaying();
    return played;
}

void ReplayPlayer::arm() {
    if (!m_started || m_paused || finished())
        return;
    const std::vector<RecordedQuote>& quotes = m_replay->quotes();
    const qint64 due = quotes[static_cast<size_t>(m_next)].atMs - quotes.front().atMs;
    const double waitFileMs = static_cast<double>(due - position());
    // Rounded up so the timer does not fire before the quote is due: 5 file ms at speed 2 is 2.5,
    // so it waits 3. Quotes left over from a full turn give a wait of 0.
    const qint64 waitMs =
        waitFileMs <= 0 ? 0 : static_cast<qint64>(std::ceil(waitFileMs / m_speed));
    m_timer.start(static_cast<int>(std::min(waitMs, kLongestWaitMs)));
}

} // namespace paper
