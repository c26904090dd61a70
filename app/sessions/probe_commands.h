#pragma once
// The bodies of the host-load and script-check commands, and the readings a
// live session's probes give in the front-end's form.

#include <string>

#include <asio.hpp>

#include "app/payload/app_payloads.h"
#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/model/uuid.h"
#include "core/probes/host_load.h"
#include "core/probes/load_sample.h"
#include "core/ssh/connection.h"

namespace kelvo::app::sessions {

using payload::JsonText;

using payload::JsonText;

payload::HostStats host_stats_payload(const probes::HostStats& stats);

// Runs on a thread of its own, so a poll that waits on a slow server (up to
// about 30 s) never holds a worker of the runtime.
asio::awaitable<Result<JsonText>> host_stats(state::AppState& state, model::Uuid host_id);

// As host_stats, with the pool's limits and clock given (tests).
asio::awaitable<Result<JsonText>> host_stats_with(state::AppState& state, model::Uuid host_id,
                                                  probes::HostLoadOptions options);

// No syntax checker runs here: the answer says the script was not checked.
Result<JsonText> script_check(std::string script);

}  // namespace kelvo::app::sessions
