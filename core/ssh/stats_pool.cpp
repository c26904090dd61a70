/*
 * Opens connections that come with the result of a first script run, and retires pooled ones
 * without making the caller wait. stats_connect leaves storing the connection to its caller.
 * Eviction and a failed script run both end in disconnect_task, whose detached thread holds its
 * own reference, so a map entry can be erased while the disconnect is still under way.
 */
#include "core/ssh/stats_pool.h"

#include <future>
#include <thread>

#include "core/ssh/auth.h"

namespace kelvo::ssh {

void disconnect_task(std::shared_ptr<Connection> connection) {
    if (!connection) return;
    std::thread([connection = std::move(connection)]() mutable {
        auto done = std::async(std::launch::async, [&connection] { connection->disconnect(); });
        // A server that does not take the message within 3 s is cut.
        if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready) connection->drop();
        // The async task uses the connection by reference, so it must have finished, even after a
        // drop, before the reference is released.
        done.wait();
        connection.reset();
    }).detach();
}

Result<std::pair<std::shared_ptr<Connection>, ExecOutput>> stats_connect(const StatsTarget& target,
                                                                         HostKeyStore& known_hosts,
                                                                         const SessionContext& context,
                                                                         std::string_view script,
                                                                         const ConnectOptions& options) {
    context.stage(SessionStage::Connecting);
    auto connection = TRY(ssh_connect(target.address, target.port, known_hosts, context, options));
    context.stage(SessionStage::Authenticating);
    TRY(ssh_authenticate(*connection, target.credentials, context));
    // The script is sh's standard input, so it needs no quoting for a command line.
    auto output = ssh_exec_capture(*connection, "sh", script);
    if (!output) {
        disconnect_task(std::move(connection));
        return std::unexpected(output.error());
    }
    return std::pair{std::move(connection), std::move(*output)};
}

void stats_pool_evict(std::map<std::string, StatsEntry>& entries, Clock::time_point now) {
    for (auto at = entries.begin(); at != entries.end();) {
        const auto& entry = at->second;
        // A last_used later than now, possible when the caller passes an older time, does not
        // count as idle.
        const bool idle = now > entry.last_used && std::chrono::duration_cast<std::chrono::seconds>(
                                                       now - entry.last_used) >= stats_idle_limit;
        const bool closed = !entry.connection || entry.connection->closed();
        if (idle || closed) {
            disconnect_task(entry.connection);
            at = entries.erase(at);
        } else {
            ++at;
        }
    }
}

}  // namespace kelvo::ssh
