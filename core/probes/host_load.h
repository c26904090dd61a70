#pragma once
// Load samples of saved hosts over connections kept in a pool between polls:
// one connection per host, reused while the host's settings are unchanged
// and the connection lives, and closed by a sweeper once idle.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error/error.h"
#include "core/probes/load_sample.h"
#include "core/ssh/host_key.h"
#include "core/ssh/stats_pool.h"

namespace kelvo::probes {

struct HostLoadOptions {
    std::chrono::milliseconds reuse_limit{10000};
    // Connecting, authenticating and the first script run together.
    std::chrono::milliseconds connect_limit{20000};
    std::chrono::milliseconds sweep_interval{30000};
    // The monotonic clock of last use and eviction (tests move it on).
    std::function<ssh::Clock::time_point()> now = [] { return ssh::Clock::now(); };
    ssh::ConnectOptions connect{};
};

// key: the host id as hyphenated lower-case text. A failure on a pooled
// connection is not reported: the call connects afresh, and a failure of that
// fresh connection is the call's error (nothing is pooled then).
Result<HostStats> host_load_sample(const std::shared_ptr<ssh::StatsPool>& pool, const std::string& key,
                                   const ssh::StatsTarget& target, ssh::HostKeyStore& known_hosts,
                                   const HostLoadOptions& options = {});

// One pass of the sweeper: evicts idle and closed entries; true when the pool
// is left empty (the running flag is then cleared under the same lock).
bool host_load_sweep_once(ssh::StatsPool& pool, ssh::Clock::time_point now);

}  // namespace kelvo::probes
