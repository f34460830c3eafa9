#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The median of a run's samples (the upper one of an even count); 0 for none.
template <typename T> double medianOf(std::vector<T> samples) {
    if (samples.empty())
        return 0;
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return static_cast<double>(*middle);
}

} // namespace bench
