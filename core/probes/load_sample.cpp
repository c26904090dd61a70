/*
 * Holds the shell script that reports a server's load and turns its printed lines into figures.
 * Each line is cut at its first equals sign, the value is split on white space, and the parts are
 * read by the rule of that key: whole numbers for counts and sizes, decimals for uptime and load.
 * A part that cannot be read leaves its own figure empty and does not disturb the others.
 */
#include "core/probes/load_sample.h"

#include "core/text/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/probes/probe_text.h"
#include "core/text/white_space.h"

namespace kelvo::probes {

// The counters line of /proc/stat is read twice, a second apart; the idle
// share counts iowait (the 5th counter) as idle.
const std::string_view stats_script = R"SH(if [ -r /proc/stat ]; then
k_s() { read -r _ k_c < /proc/stat; set -- $k_c; k_i=$(( ${4:-0} + ${5:-0} )); k_t=0; for k_v; do k_t=$((k_t + k_v)); done; }
k_s; k_i0=$k_i; k_t0=$k_t; sleep 1; k_s
k_dt=$((k_t - k_t0))
[ "$k_dt" -gt 0 ] && echo "cpu=$(( 1000 * (k_dt - (k_i - k_i0)) / k_dt ))"
echo "cores=$(grep -c '^processor' /proc/cpuinfo 2>/dev/null)"
awk '/^MemTotal:/ { t = $2 } /^MemAvailable:/ { a = $2 } END { if (t + 0 != 0) printf "mem=%.0f %.0f\n", t * 1024, a * 1024 }' /proc/meminfo 2>/dev/null
if read -r k_u _ 2>/dev/null < /proc/uptime; then echo "uptime=$k_u"; fi
if read -r k_l _ 2>/dev/null < /proc/loadavg; then echo "load=$k_l"; fi
else
k_b=$(sysctl -n kern.boottime 2>/dev/null | sed -n 's/^{ *sec = \([0-9]*\).*/\1/p')
[ -n "$k_b" ] && echo "uptime=$(( $(date +%s) - k_b ))"
echo "load=$(sysctl -n vm.loadavg 2>/dev/null | awk '{ print $2 }')"
fi
df -Pk / 2>/dev/null | awk 'NR == 2 { printf "disk=%.0f %.0f\n", $2 * 1024, $4 * 1024 }'
)SH";

namespace {

// Decimal notation only: an optional sign, digits with an optional fraction,
// an optional exponent. No "inf", "nan" or hexadecimal forms.
std::optional<double> parse_decimal(std::string_view text) {
    // A cursor shared with `digits`, which moves it past a run of digits and returns the run's
    // length. For "12.5e3" the runs are 2, 1 and 1 long, and the cursor ends at the size of the
    // text.
    std::size_t at = 0;
    auto digits = [&] {
        std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits();
    }
    // One digit on either side of the point is enough: ".5" and "5." pass, "." does not.
    if (whole + fraction == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        // An exponent mark needs digits after it, so "1e" and "1e+" fail.
        if (digits() == 0) return std::nullopt;
    }
    // Anything left over, as in "5x" or "1.2.3", rejects the whole text.
    if (at != text.size()) return std::nullopt;
    // The form is checked above; strtod gives an infinity or zero, with its
    // sign, for a value out of range.
    const std::string number(text);
    // The copy supplies the terminating zero that strtod needs and a view need not have.
    return std::strtod(number.c_str(), nullptr);
}

std::optional<std::uint64_t> part_u64(const std::vector<std::string_view>& parts, std::size_t index) {
    // A missing part reads as none, so "mem=20" gives a total without an available figure.
    if (index >= parts.size()) return std::nullopt;
    return parse_unsigned(parts[index]);
}

std::optional<std::uint64_t> uptime_of(std::optional<double> seconds) {
    if (!seconds || std::isnan(*seconds)) return std::nullopt;
    if (*seconds <= 0) return 0;
    // 2^64 as a double; anything at or beyond it saturates.
    if (*seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // The checks above keep the value in range, without which this cast would be undefined; it
    // cuts the fraction, so 12345.67 becomes 12345.
    return static_cast<std::uint64_t>(*seconds);
}

}  // namespace

HostStats parse_host_stats(std::string_view text) {
    HostStats stats;
    for (std::string_view raw : text::text_lines(text)) {
        // Only the ends of the line are trimmed: "cpu =500" keeps the key "cpu " with its blank
        // and matches nothing.
        std::string_view line = text::text_trim(raw);
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        auto parts = split_white_space(line.substr(equals + 1));
        auto first = [&]() -> std::optional<std::string_view> {
            if (parts.empty()) return std::nullopt;
            return parts[0];
        };
        if (key == "cpu") {
            auto value = part_u64(parts, 0);
            // Per mille becomes percent after a cap at 1000: 123 gives 12.3, and 1500 gives 100.
            stats.cpu_percent =
                value
                    ? std::optional<double>(static_cast<double>(std::min<std::uint64_t>(*value, 1000)) / 10.0)
                    : std::nullopt;
        } else if (key == "cores") {
            auto value = part_u64(parts, 0);
            // The range is tested before narrowing, since 4294967296 would otherwise wrap to 0
            // cores.
            stats.cores = value && *value >= 1 && *value <= 0xFFFFFFFFull
                              ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value))
                              : std::nullopt;
        } else if (key == "mem") {
            // Both figures are assigned on each such line, so a shorter later line also clears the
            // second one.
            stats.mem_total = part_u64(parts, 0);
            stats.mem_available = part_u64(parts, 1);
        } else if (key == "disk") {
            stats.disk_total = part_u64(parts, 0);
            stats.disk_free = part_u64(parts, 1);
        } else if (key == "uptime") {
            auto part = first();
            stats.uptime_secs = part ? uptime_of(parse_decimal(*part)) : std::nullopt;
        } else if (key == "load") {
            auto part = first();
            stats.load1 = part ? parse_decimal(*part) : std::nullopt;
        }
    }
    return stats;
}

}  // namespace kelvo::probes
