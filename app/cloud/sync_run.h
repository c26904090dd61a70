#pragma once
// One sync run: pull pages until the server has no more, push at most 200
// sealed changes, at most five rounds, each page and push saved on its own.
// The caller holds the cloud lock and tells the front-end afterwards.

#include <string_view>

#include "app/payload/cloud_payloads.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::cloud {

inline constexpr int sync_round_limit = 5;

// Blocks for its requests. A DeviceRevoked answer has marked the account
// revoked before it returns.
Result<payload::SyncSummary> sync_run(state::AppState& state, std::string_view copy_suffix);

}  // namespace kelvo::app::cloud
