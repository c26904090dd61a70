#include "app/sessions/live_session_commands.h"

#include <utility>

#include "app/payload/app_payloads.h"
#include "app/runtime/own_thread.h"
#include "app/sessions/probe_commands.h"
#include "app/sessions/ssh_session.h"
#include "app/state/session_registry.h"
#include "core/probes/load_sample.h"
#include "core/probes/session_probes.h"

namespace kelvo::app::sessions {

namespace {

struct LiveSession {
    std::shared_ptr<state::SessionHandle> handle;
    std::shared_ptr<ssh::Connection> connection;
};

Result<LiveSession> live_session(state::AppState& state, std::uint64_t id) {
    auto handle = TRY(state.session(id));
    auto connection = TRY(session_connection(*handle));
    return LiveSession{std::move(handle), std::move(connection)};
}

// The answer of a command that failed before it had anything to wait for.
template <class T>
asio::awaitable<Result<T>> failed(Error error) {
    return runtime::on_own_thread<Result<T>>(
        [error = std::move(error)] { return Result<T>(std::unexpected(error)); });
}

// A script run and its reading, done on a thread of its own with only the
// connection: the session may close meanwhile, which ends the run.
template <class T, class Read>
asio::awaitable<Result<T>> run_script(state::AppState& state, std::uint64_t id, std::string_view script,
                                      Read read) {
    auto live = live_session(state, id);
    if (!live) return failed<T>(std::move(live).error());
    return runtime::on_own_thread<Result<T>>(
        [connection = std::move(live->connection), script, read = std::move(read)]() -> Result<T> {
            auto output = TRY(session_run(connection, script, probes::session_probe_limit));
            return read(output);
        });
}

}  // namespace

Result<ssh::ExecOutput> session_run(const std::shared_ptr<ssh::Connection>& connection,
                                    std::string_view script, std::chrono::milliseconds limit) {
    return ssh::ssh_exec(*connection, script, ssh::Clock::now() + limit);
}

bool session_round_trip(const std::shared_ptr<ssh::Connection>& connection, std::chrono::milliseconds limit) {
    // A connection whose thread has ended cannot be asked at all.
    if (connection->closed()) return false;
    // The library's keepalive reply is consumed inside it and cannot be
    // waited for, so the round trip is a channel open: the server answers it
    // either way (a refusal at its session limit settles it too), and the
    // connection ending meanwhile gives the request up, which settles it as
    // well. The channel goes at once.
    return runtime::run_within<bool>(limit,
                                     [connection] {
                                         // On this connection only: a spare one says nothing of it.
                                         (void)connection->open_session_channel(
                                             ssh::default_inbox_limit, std::nullopt,
                                             ssh::Connection::Place::ThisConnection);
                                         return true;
                                     })
        .has_value();
}

asio::awaitable<Result<bool>> session_check(state::AppState& state, std::uint64_t id) {
    auto live = live_session(state, id);
    if (!live) return failed<bool>(std::move(live).error());
    return runtime::on_own_thread<Result<bool>>([live = std::move(*live)]() -> Result<bool> {
        if (session_round_trip(live.connection, session_check_limit)) return true;
        // The session task then ends it as lost; a task already gone ignores it.
        if (live.handle->terminal) live.handle->terminal->lost();
        return false;
    });
}

asio::awaitable<Result<JsonText>> session_stats(state::AppState& state, std::uint64_t id) {
    return run_script<JsonText>(state, id, probes::stats_script, [](const ssh::ExecOutput& output) {
        auto stats = probes::parse_host_stats(ssh::exec_stdout_text(output));
        return Result<JsonText>(JsonText{payload::host_stats_to_json(host_stats_payload(stats))});
    });
}

asio::awaitable<Result<std::optional<std::string>>> session_shell(state::AppState& state, std::uint64_t id) {
    // A local terminal's shell is known without asking it.
    if (auto local = state.local_terminal(id)) {
        return runtime::on_own_thread<Result<std::optional<std::string>>>(
            [name = local->shell]() -> Result<std::optional<std::string>> {
                if (name.empty()) return std::optional<std::string>();
                return std::optional<std::string>(name);
            });
    }
    return run_script<std::optional<std::string>>(
        state, id, probes::shell_script, [](const ssh::ExecOutput& output) {
            return Result<std::optional<std::string>>(probes::shell_name_of(ssh::exec_stdout_text(output)));
        });
}

asio::awaitable<Result<std::optional<std::string>>> session_cwd(state::AppState& state, std::uint64_t id) {
    return run_script<std::optional<std::string>>(
        state, id, probes::cwd_script, [](const ssh::ExecOutput& output) {
            return Result<std::optional<std::string>>(probes::cwd_of(output));
        });
}

}  // namespace kelvo::app::sessions
