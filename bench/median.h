#pragma once

// What a benchmark prints of its trials: the median and the worst, never the
// best. A trial's figure is worse higher (a time, a lag, memory) or lower (a
// rate); the direction is always named, so the worst cannot come out as the
// best.

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

enum class Worse { Higher, Lower };

// The median of a run's samples (the upper one of an even count); 0 for none.
template <typename T> double medianOf(std::vector<T> samples) {
    if (samples.empty())
        return 0;
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return static_cast<double>(*middle);
}

// The sample that `fraction` of the run's samples do not exceed (nearest
// rank: 0.99 of 200 samples is the 198th smallest); 0 for none. For the tail
// of many samples within one trial, beside its median and worst.
template <typename T> double percentileOf(std::vector<T> samples, double fraction) {
    if (samples.empty())
        return 0;
    const std::size_t rank = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(fraction * double(samples.size()))), 1, samples.size());
    const auto at = samples.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(samples.begin(), at, samples.end());
    return static_cast<double>(*at);
}

// The worst of a run's samples: the highest or the lowest, as `worse` says;
// 0 for none.
template <typename T> double worstOf(const std::vector<T>& samples, Worse worse) {
    if (samples.empty())
        return 0;
    return static_cast<double>(worse == Worse::Higher
                                   ? *std::max_element(samples.begin(), samples.end())
                                   : *std::min_element(samples.begin(), samples.end()));
}

// The worst of samples that are worse higher: times, lags, memory.
template <typename T> double worstOf(const std::vector<T>& samples) {
    return worstOf(samples, Worse::Higher);
}

struct Spread {
    double median = 0;
    double worst = 0;
};

template <typename T> Spread spreadOf(const std::vector<T>& samples, Worse worse) {
    return {medianOf(samples), worstOf(samples, worse)};
}

} // namespace bench
