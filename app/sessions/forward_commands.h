#pragma once
// The port-forward commands: starting a forward on a live session, its
// status snapshots, and stopping it. The registry keeps each running forward
// per session; dropping the entry stops it.

#include <cstdint>

#include <asio.hpp>

#include "app/payload/file_payloads.h"
#include "app/payload/reply_json.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/model/uuid.h"
#include "core/payload/argument_records.h"
#include "core/ssh/forward/forward.h"

namespace kelvo::app::state {

struct RunningForward {
    ssh::forward::RunningForward running;
};

}  // namespace kelvo::app::state

namespace kelvo::app::sessions {

using payload::JsonText;

using payload::JsonText;

payload::ForwardStatus forward_status_payload(const ssh::forward::ForwardStatus& status);

// Replaces a running forward under the same id. Runs on a thread of its own:
// a port still held by a replaced forward is retried for about half a second.
asio::awaitable<Result<JsonText>> forward_start(state::AppState& state, std::uint64_t session,
                                                model::Uuid forward, kelvo::payload::ForwardTarget target);
// The snapshot of every forward of the session; an unknown session has none.
Result<JsonText> forward_status(state::AppState& state, std::uint64_t session);
// True when another program listens on the local port, so that a forward
// there would fail; the rule editor then offers another.
Result<bool> forward_port_taken(std::uint16_t port);
// An unknown session or forward stops nothing and is no error.
Result<void> forward_stop(state::AppState& state, std::uint64_t session, model::Uuid forward);

}  // namespace kelvo::app::sessions
