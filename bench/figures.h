#pragma once
// What the benchmarks that time rounds print: a median and every round; and
// the tiny workload of a smoke run.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text/env.h"

namespace kelvo::bench {

// `./dev test` runs every benchmark once with KELVO_BENCH_SMOKE=1 to see that
// it still runs to its figures on a tiny workload; what it prints then is no
// measurement.
inline bool smoke_run() {
    static const bool on = [] {
        const auto text = text::env_text("KELVO_BENCH_SMOKE", text::EmptyVariable::Unset);
        return text && *text != "0";
    }();
    return on;
}

// The workload's size: `full` in a real run, `tiny` in a smoke run.
template <typename T>
T sized(T full, T tiny) {
    return smoke_run() ? tiny : full;
}

// Rounds of a benchmark that alternates ours and theirs: KELVO_BENCH_ROUNDS,
// else BENCH_ROUNDS as the page benchmarks name it, else `full` (1 in a
// smoke run).
inline int rounds(int full) {
    for (const char* name : {"KELVO_BENCH_ROUNDS", "BENCH_ROUNDS"}) {
        const auto text = text::env_text(name, text::EmptyVariable::Unset);
        if (text) return std::max(1, std::atoi(text->c_str()));
    }
    return sized(full, 1);
}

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
