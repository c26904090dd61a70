#pragma once
// The cloud commands' reads and edits of the account and the sync bookkeeping:
// each step takes the vault lock for one vault operation only, never across a
// network request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "core/cloud/seal.h"
#include "core/model/records.h"
#include "core/sync/apply.h"
#include "core/vault/sync_book.h"

namespace kelvo::app::state {

Result<std::optional<model::CloudAccount>> state_cloud_account(AppState& state);
Result<void> state_cloud_set_account(AppState& state, model::CloudAccount account);
Result<void> state_cloud_forget(AppState& state);
// Marks the stored account revoked, only while it still holds the token the
// server refused.
Result<void> state_cloud_revoked(AppState& state, std::string_view refused_token);
// Saves even when the e-mail is already the same.
Result<void> state_cloud_set_email(AppState& state, std::string email);
// Saves only when the server's e-mail differs from the stored one.
Result<void> state_cloud_update_account(AppState& state, std::string email);
// At start-up: an account stored for another server than the built-in one is
// signed out here, so its token is never sent to either server.
Result<void> state_cloud_server_reset(AppState& state);
Result<void> state_sync_host_keys(AppState& state, model::KnownHosts keys);
// Applies one pulled page; the clean-up of dangling references runs after the
// page the server marked as the last one (`more` false) only.
Result<sync::PageResult> state_sync_apply(AppState& state, const std::vector<sync::PulledItem>& items,
                                          std::uint64_t page_cursor, bool more,
                                          kelvo::cloud::SealKey vault_key, std::string_view copy_suffix);
// At most 200 local changes, sealed with the vault key; the rest stay pending.
Result<std::vector<vault::OutgoingChange>> state_sync_outgoing(AppState& state,
                                                               kelvo::cloud::SealKey vault_key);
Result<void> state_sync_pushed(AppState& state, const std::vector<vault::OutgoingChange>& sent,
                               const std::vector<vault::PushOutcome>& outcomes);
// 0 without an account or for a revoked one.
Result<std::uint64_t> state_sync_pending(AppState& state);
Result<void> state_sync_finish(AppState& state);

// The start-up step around state_cloud_server_reset; never fails.
void cloud_update_server_address(AppState& state);

}  // namespace kelvo::app::state
