#pragma once
// The server-load sample: one shell script that prints "key=value" lines in
// about a second, and the reader of those lines.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::probes {

// Every figure is none when the server did not report it.
struct HostStats {
    std::optional<double> cpu_percent;
    std::optional<std::uint32_t> cores;
    std::optional<std::uint64_t> mem_total;
    std::optional<std::uint64_t> mem_available;
    std::optional<std::uint64_t> disk_total;
    std::optional<std::uint64_t> disk_free;
    std::optional<std::uint64_t> uptime_secs;
    std::optional<double> load1;
    bool operator==(const HostStats&) const = default;
};

// For POSIX sh, fed on standard input. Linux is read through /proc (with the
// shell's own `read` where it can, to start fewer programs); systems without
// /proc (the BSDs, macOS) go through sysctl. Lines: cpu (per mille busy over
// the sample), cores, mem (total and available bytes), uptime (seconds),
// load (one-minute average), disk (total and available bytes of "/").
extern const std::string_view stats_script;

// Never fails: unknown keys and lines without "=" are skipped, the last line
// of a key wins, and a bad value clears what an earlier line set.
HostStats parse_host_stats(std::string_view text);

}  // namespace kelvo::probes
