#pragma once
// The update commands: check the feed, download a verified package into the
// slot, restart now (with the tabs to reopen), and the exit hook that installs
// what waits in the slot.

#include <optional>
#include <string>

#include <asio.hpp>

#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/update/updater.h"
#include "core/error/error.h"

namespace kelvo::app::state {
class AppState;
}

namespace kelvo::app::update {

using payload::JsonText;

// The updater for the state's installation id and account, or none: no feed.
Result<std::optional<std::unique_ptr<Updater>>> updater_build(state::AppState& state, std::string& feed_url);
// Whether this copy has a feed at all (the status record's `updates`).
bool update_feed_available(const state::Platform& platform);

Result<std::optional<UpdateOffer>> update_find(state::AppState& state, Updater** used = nullptr,
                                               std::unique_ptr<Updater>* keep = nullptr);

asio::awaitable<Result<JsonText>> update_check(shell::WindowShell& app, state::AppState& state);
asio::awaitable<Result<void>> update_install(shell::WindowShell& app, state::AppState& state,
                                             shell::Channel progress);
Result<void> update_restart(shell::WindowShell& app, state::AppState& state, std::optional<std::string> tabs);
Result<JsonText> update_reopen_take(state::AppState& state);

// At exit: a waiting package is installed; a failure leaves the old program.
void update_install_pending(const state::Platform& platform);

// The steps of update_install after the check, with a clock for the 80 ms rule.
Result<void> update_download_into_slot(Updater& updater, UpdateOffer offer, const shell::Channel& progress,
                                       ProgressGate& gate);

}  // namespace kelvo::app::update
