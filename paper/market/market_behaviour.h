#pragma once

// How the paper market behaves beyond its rules of matching: how far a step
// may move (volatility), when it trades (hours) and what a fill costs (fees).
// The defaults are the market of old: a one-tick walk, always open, free.

#include "paper/market/fee_schedule.h"
#include "paper/market/market_hours.h"

namespace paper {

// The largest volatility taken: a hundred ticks a step is a crash already.
constexpr int kMaxVolatility = 100;

struct MarketBehaviour {
    // The most ticks one market step moves an instrument, up or down: each
    // random step draws evenly from -volatility to +volatility, and a
    // scripted move is clamped to it. A stop the step jumps over fills at
    // the price the step reached, not at its trigger.
    int volatility = 1;
    MarketHours hours;
    FeeSchedule fees;
};

} // namespace paper
