#pragma once
// Connections kept open between host-statistics polls, made without anyone
// to answer prompts, and the eviction of idle and dead ones.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.h"
#include "core/ssh/connect.h"
#include "core/ssh/credentials.h"
#include "core/ssh/exec.h"
#include "core/ssh/host_key.h"

namespace kelvo::ssh {

inline constexpr std::chrono::seconds stats_idle_limit{150};

struct StatsTarget {
    std::string address;
    std::uint16_t port = 22;
    ConnectCredentials credentials;
};

struct StatsEntry {
    std::uint64_t settings_hash = 0;
    std::shared_ptr<Connection> connection;
    Clock::time_point last_used{};
};

struct StatsPool {
    std::mutex mutex;  // guards the map only, never across network traffic
    std::map<std::string, StatsEntry> entries;
    std::atomic<bool> sweeper_running{false};
};

// Connects, authenticates with the stored credentials only (the context is
// not interactive) and runs the statistics script. A failed run disconnects
// in the background and returns its error.
Result<std::pair<std::shared_ptr<Connection>, ExecOutput>> stats_connect(const StatsTarget& target,
                                                                         HostKeyStore& known_hosts,
                                                                         const SessionContext& context,
                                                                         std::string_view script,
                                                                         const ConnectOptions& options = {});

// Removes every entry idle for 150 whole seconds or more, or whose
// connection is closed, and disconnects each in the background. The caller
// holds the pool's mutex.
void stats_pool_evict(std::map<std::string, StatsEntry>& entries, Clock::time_point now = Clock::now());

// Sends the disconnect (by application) in the background, waiting at most
// 3 s, and releases the reference.
void disconnect_task(std::shared_ptr<Connection> connection);

}  // namespace kelvo::ssh
