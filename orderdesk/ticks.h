#pragma once

namespace orderdesk::ticks {

// ES and NQ move in quarter points.
inline constexpr double kTick = 0.25;

// Prices go to the workstation in single precision, which holds every quarter
// point exactly only below 2^22.
inline constexpr double kPriceLimit = 4194304.0;

// A finite value that is a whole number of ticks, positive and below the limit:
// a price or a distance that can be traded as it is.
bool isPrice(double value);

// Distances follow the same rule: a stop or a target a whole number of ticks away.
inline bool isDistance(double value) {
    return isPrice(value);
}

// What the two rules accept, as a box that refuses a text says it.
inline constexpr const char* kPriceWording = "a price in whole ticks";
inline constexpr const char* kDistanceWording = "a distance in whole ticks";

} // namespace orderdesk::ticks
