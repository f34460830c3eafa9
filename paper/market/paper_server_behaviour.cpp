// The paper server's side of the market's behaviour: the behaviour handed to
// the market, and the replay played in place of the step timer.

#include "paper/market/paper_server.h"

namespace paper {

void PaperServer::setUpBehaviour() {
    m_market.setBehaviour(m_options.behaviour, [this] { return now(); });
    if (!m_options.replay)
        return;
    m_replay = std::make_unique<paper::ReplayPlayer>(
        m_options.replay, m_options.replaySpeed,
        [this](const paper::RecordedQuote& quote) { deliver(m_market.replay(quote)); },
        m_options.replayClock);
    connect(m_replay.get(), &paper::ReplayPlayer::finishedPlaying, this, [this] {
        blot({QStringLiteral("replay finished: %1 quote(s) played; the market stays at the last "
                             "ones")
                  .arg(m_replay->played())});
    });
}

void PaperServer::runSteps(bool run) {
    if (m_replay) {
        m_replay->setPaused(!run);
        if (run)
            m_replay->start(); // from the first quote, the first time
        return;
    }
    if (!run)
        m_timer.stop();
    else if (m_options.tickMs > 0)
        m_timer.start(m_options.tickMs);
}

} // namespace paper
