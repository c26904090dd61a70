#pragma once
// What the benchmarks that time rounds print: a median and every round.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kelvo::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round's figure with `digits` decimals, space-separated.
inline std::string listed(const std::vector<double>& values, int digits) {
    std::string out;
    for (double v : values) out += fmt::format("{}{:.{}f}", out.empty() ? "" : " ", v, digits);
    return out;
}

}  // namespace kelvo::bench
