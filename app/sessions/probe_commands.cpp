#include "app/sessions/probe_commands.h"

#include <memory>
#include <utility>

#include "app/runtime/own_thread.h"
#include "app/sessions/ssh_session.h"
#include "app/state/plans.h"
#include "app/state/session_registry.h"
#include "app/state/vault_ops.h"
#include "core/probes/session_probes.h"
#include "core/ssh/known_hosts_store.h"
#include "core/ssh/stats_pool.h"

namespace kelvo::app::sessions {

payload::HostStats host_stats_payload(const probes::HostStats& s) {
    return {s.cpu_percent, s.cores,     s.mem_total,   s.mem_available,
            s.disk_total,  s.disk_free, s.uptime_secs, s.load1};
}

namespace {

// Everything one poll needs, copied out of the state, so that the poll's own
// thread touches nothing shared but the pool and the known hosts. Built
// outside the coroutine: g++ 12 mishandles lambdas that capture coroutine
// locals by move.
struct SampleWork {
    std::shared_ptr<ssh::StatsPool> pool;
    std::shared_ptr<known_hosts::SharedKnownHosts> known;
    std::string key;
    ssh::StatsTarget target;
    probes::HostLoadOptions options;

    Result<probes::HostStats> operator()() const {
        ssh::SharedKnownHostsStore store(known);
        return probes::host_load_sample(pool, key, target, store, options);
    }
};

Result<SampleWork> sample_work(state::AppState& state, const model::Uuid& host_id,
                               probes::HostLoadOptions options) {
    // The vault is read here, under its lock and without waiting on the network.
    auto resolved = TRY(state::state_host_stats_target(state, host_id));
    ssh::StatsTarget target{resolved.host.address, resolved.host.port, ssh::connect_credentials_of(resolved)};
    return SampleWork{state.stats_pool(), state.known_hosts(), model::uuid_to_string(host_id),
                      std::move(target), std::move(options)};
}

}  // namespace

asio::awaitable<Result<JsonText>> host_stats_with(state::AppState& state, model::Uuid host_id,
                                                  probes::HostLoadOptions options) {
    auto work = sample_work(state, host_id, std::move(options));
    if (!work) co_return std::unexpected(work.error());
    auto sampled = co_await runtime::on_own_thread<Result<probes::HostStats>>(std::move(*work));
    if (!sampled) co_return std::unexpected(sampled.error());
    co_return JsonText{payload::host_stats_to_json(host_stats_payload(*sampled))};
}

asio::awaitable<Result<JsonText>> host_stats(state::AppState& state, model::Uuid host_id) {
    return host_stats_with(state, host_id, {});
}

Result<JsonText> script_check(std::string) {
    return JsonText{payload::script_check_to_json({false, std::nullopt, std::nullopt})};
}

}  // namespace kelvo::app::sessions
