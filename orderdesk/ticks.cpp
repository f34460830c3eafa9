/*
 * Tests prices exactly, without a tolerance: 100.25 is 401 ticks and passes, 100.3 fails.
 */
#include "ticks.h"

#include <cmath>

namespace orderdesk::ticks {

bool isPrice(double value) {
    if (!(value > 0 && value < kPriceLimit)) // also refuses NaN
        return false;
    const double inTicks = value / kTick;
    return inTicks == std::floor(inTicks);
}

} // namespace orderdesk::ticks
