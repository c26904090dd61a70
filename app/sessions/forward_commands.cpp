/*
 * Carries out the port-forward commands and turns their results into JSON. A start stops any
 * forward under the same id, listens anew, takes a snapshot for the answer and then hands the
 * forward to the registry in AppState, where status and stop find it by session and id. Starting
 * happens on a thread of its own, while the other commands do their work directly in the caller.
 */
#include "app/sessions/forward_commands.h"

#include <memory>
#include <thread>
#include <utility>

#include "app/runtime/own_thread.h"
#include "app/sessions/ssh_session.h"
#include "app/state/session_registry.h"

namespace kelvo::app::sessions {
namespace {

// Cases without a counterpart end as Other. The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a new code.
payload::ForwardFailureCode failure_code_payload(ssh::forward::FailureCode code) {
    using From = ssh::forward::FailureCode;
    using To = payload::ForwardFailureCode;
    switch (code) {
        case From::Prohibited:
            return To::Prohibited;
        case From::Refused:
            return To::Refused;
        case From::Timeout:
            return To::Timeout;
        case From::Closed:
            return To::Closed;
        case From::Other:
            break;
    }
    return To::Other;
}

Result<JsonText> forward_start_now(state::AppState& state, std::uint64_t session, const model::Uuid& forward,
                                   const kelvo::payload::ForwardTarget& target) {
    auto handle = TRY(state.session(session));
    // Whether one was running does not matter: the new one replaces it.
    state.forward_stop(session, forward);
    std::shared_ptr<ssh::SessionShared> shared = handle->prompts;
    // A session without this shared state has no SSH connection to forward over.
    if (!shared) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    // The source holds shared by value, so the state outlives the session's handle for as long as
    // the forward may ask for the connection. Each call looks the connection up again and does not
    // keep an earlier one.
    ssh::forward::ConnectionSource source = [shared]() { return session_connection(*shared); };
    auto running = std::make_shared<state::RunningForward>();
    // The old forward was stopped above because a rule restarted on its own port needs that port
    // free. If listening fails, the old one is gone and nothing takes its place.
    running->running = TRY(ssh::forward::forward_listen(std::move(source), target));
    // Taken now because running is moved into the registry next.
    auto snapshot = ssh::forward::forward_status_snapshot(running->running);
    // A session removed meanwhile refuses the entry, which stops the forward.
    TRY(state.forward_start(session, forward, std::move(running)));
    return JsonText{payload::forward_status_response(forward_status_payload(snapshot))};
}

}  // namespace

payload::ForwardStatus forward_status_payload(const ssh::forward::ForwardStatus& status) {
    payload::ForwardStatus out{status.local_port, status.open, status.total, std::nullopt};
    if (status.failure)
        out.failure = payload::ForwardFailure{failure_code_payload(status.failure->code),
                                              status.failure->detail, status.failure->at};
    return out;
}

asio::awaitable<Result<JsonText>> forward_start(state::AppState& state, std::uint64_t session,
                                                model::Uuid forward, kelvo::payload::ForwardTarget target) {
    // Not a coroutine itself: g++ 12 mishandles lambdas that capture a
    // coroutine's parameters by move, so the inputs go straight to the thread.
    return runtime::on_own_thread<Result<JsonText>>([&state, session, forward, target = std::move(target)] {
        return forward_start_now(state, session, forward, target);
    });
}

Result<bool> forward_port_taken(std::uint16_t port) {
    return ssh::forward::local_port_taken(port);
}

Result<JsonText> forward_status(state::AppState& state, std::uint64_t session) {
    payload::ForwardStatusMap forwards;
    state.forwards_visit(
        session, [&](const model::Uuid& id, const std::shared_ptr<state::RunningForward>& forward) {
            forwards.emplace_back(
                id, forward_status_payload(ssh::forward::forward_status_snapshot(forward->running)));
        });
    return JsonText{payload::forward_status_map_to_json(forwards)};
}

Result<void> forward_stop(state::AppState& state, std::uint64_t session, model::Uuid forward) {
    state.forward_stop(session, forward);
    return {};
}

}  // namespace kelvo::app::sessions
