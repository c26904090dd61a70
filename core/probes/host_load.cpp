/*
 * Samples a host's load by running a script over a pooled SSH connection, or over a fresh one when
 * no usable entry exists or the reused one fails. The pool's mutex guards its entries but is
 * released before the script runs and before connecting or disconnecting, so a slow host does not
 * block the others. A fresh connection is made under a watchdog thread that drops it at the time
 * limit. Pooling it starts a detached sweeper if none is running, which ends once the pool is
 * empty or gone.
 */
#include "core/probes/host_load.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/probes/settings_hash.h"
#include "core/ssh/exec.h"

namespace kelvo::probes {
namespace {

// Cuts a fresh connection that is still being made when its time is up.
class ConnectWatchdog {
  public:
    explicit ConnectWatchdog(std::chrono::milliseconds limit)
        : thread_([this, deadline = ssh::Clock::now() + limit] {
              std::unique_lock lock(mutex_);
              // The predicate keeps a spurious wake-up from counting as a finish, and a finish
              // seen at the deadline still wins over the timeout.
              if (done_.wait_until(lock, deadline, [this] { return finished_; })) return;
              fired_ = true;
              if (connection_) connection_->drop();
          }) {}
    // Joining here keeps the thread from outliving the members it uses, also when finish() was not
    // called.
    ~ConnectWatchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    void use(const std::shared_ptr<ssh::Connection>& connection) {
        std::lock_guard lock(mutex_);
        connection_ = connection;
        // The limit may pass before there is a connection to drop; the thread then found none, so
        // the drop happens here.
        if (fired_) connection_->drop();
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
    }
    // After finish() the answer can no longer change, because the thread tests `finished_` and
    // sets `fired_` under one hold of the mutex.
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::shared_ptr<ssh::Connection> connection_;
    bool finished_ = false;
    bool fired_ = false;
    // Declared last, so that the mutex, the condition variable and the flags exist before the
    // thread starts using them.
    std::thread thread_;
};

void sweeper_start(const std::shared_ptr<ssh::StatsPool>& pool, const HostLoadOptions& options) {
    // The weak pointer lets the pool be destroyed while the sweeper sleeps; a strong one is held
    // only for the length of a pass.
    std::thread([weak = std::weak_ptr<ssh::StatsPool>(pool), interval = options.sweep_interval,
                 now = options.now] {
        for (;;) {
            std::this_thread::sleep_for(interval);
            auto strong = weak.lock();
            if (!strong) return;
            if (host_load_sweep_once(*strong, now())) return;
        }
    }).detach();
}

Result<std::pair<std::shared_ptr<ssh::Connection>, ssh::ExecOutput>> connect_within(
    const ssh::StatsTarget& target, ssh::HostKeyStore& known_hosts, const HostLoadOptions& options) {
    ConnectWatchdog watchdog(options.connect_limit);
    ssh::ConnectOptions connect = options.connect;
    auto started = connect.started;
    connect.started = [&watchdog, started](const std::shared_ptr<ssh::Connection>& connection) {
        watchdog.use(connection);
        if (started) started(connection);
    };
    if (connect.tcp_limit > options.connect_limit) connect.tcp_limit = options.connect_limit;
    auto made =
        ssh::stats_connect(target, known_hosts, ssh::detached_session_context(), stats_script, connect);
    watchdog.finish();
    if (watchdog.fired()) {
        // The connection may succeed just as the limit passes; it has been dropped by then, so it
        // is disposed of and the call still reports a timeout.
        if (made) ssh::disconnect_task(std::move(made->first));
        return std::unexpected(Error::of(ErrorKind::Timeout));
    }
    return made;
}

}  // namespace

bool host_load_sweep_once(ssh::StatsPool& pool, ssh::Clock::time_point now) {
    std::lock_guard lock(pool.mutex);
    ssh::stats_pool_evict(pool.entries, now);
    if (!pool.entries.empty()) return false;
    // Clearing the flag under the lock that inserts also take means a new entry either has a
    // sweeper with another pass to come or starts its own.
    pool.sweeper_running = false;
    return true;
}

Result<HostStats> host_load_sample(const std::shared_ptr<ssh::StatsPool>& pool, const std::string& key,
                                   const ssh::StatsTarget& target, ssh::HostKeyStore& known_hosts,
                                   const HostLoadOptions& options) {
    const std::uint64_t hash = connection_settings_hash(target);

    std::shared_ptr<ssh::Connection> reused;
    {
        std::lock_guard lock(pool->mutex);
        auto found = pool->entries.find(key);
        if (found != pool->entries.end() && found->second.settings_hash == hash && found->second.connection &&
            !found->second.connection->closed())
            reused = found->second.connection;
    }
    if (reused) {
        auto output = ssh::ssh_exec(*reused, stats_script, ssh::Clock::now() + options.reuse_limit);
        if (output) {
            {
                std::lock_guard lock(pool->mutex);
                // Looked up again because another call may have removed the entry while the script
                // ran without the lock.
                if (auto found = pool->entries.find(key); found != pool->entries.end())
                    found->second.last_used = options.now();
            }
            return parse_host_stats(ssh::exec_stdout_text(*output));
        }
        reused.reset();
    }

    std::shared_ptr<ssh::Connection> stale;
    {
        std::lock_guard lock(pool->mutex);
        if (auto found = pool->entries.find(key); found != pool->entries.end()) {
            // The pointer is moved out so that the disconnect runs after the lock is released.
            stale = std::move(found->second.connection);
            pool->entries.erase(found);
        }
    }
    if (stale) ssh::disconnect_task(std::move(stale));

    auto [connection, output] = TRY(connect_within(target, known_hosts, options));

    std::shared_ptr<ssh::Connection> replaced;
    bool start_sweeper = false;
    {
        std::lock_guard lock(pool->mutex);
        auto& entry = pool->entries[key];
        // Two calls for one key may connect at the same time; the later one takes over the entry
        // and closes the earlier connection.
        replaced = std::move(entry.connection);
        entry = ssh::StatsEntry{hash, std::move(connection), options.now()};
        // exchange returns the former value, so of several callers only the one that found it
        // false starts a sweeper.
        start_sweeper = !pool->sweeper_running.exchange(true);
    }
    if (replaced) ssh::disconnect_task(std::move(replaced));
    if (start_sweeper) sweeper_start(pool, options);
    return parse_host_stats(ssh::exec_stdout_text(output));
}

}  // namespace kelvo::probes
