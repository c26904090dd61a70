/*
 * Carries an update from the search for a newer version to the restart into it. updater_build and
 * update_find reach the feed, update_check reports the offer to the page, and update_install
 * searches again, downloads and leaves the package in the shared pending_update slot. From there
 * update_restart or update_install_pending installs it, both under the slot's mutex. Open tabs
 * cross the restart in a file that update_restart writes and update_reopen_take hands back.
 */
#include "app/update/update_commands.h"

#include "app/payload/app_payloads.h"
#include "app/runtime/own_thread.h"
#include "app/sessions/terminal_backend.h"
#include "app/state/app_state.h"
#include "app/state/session_registry.h"
#include "app/state/vault_ops.h"
#include "app/update/feed.h"
#include "core/files/atomic_write.h"
#include "core/files/read_file.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::app::update {

namespace {

std::filesystem::path reopen_file(const state::AppState& state) {
    return state.data_dir() / "reopen.json";
}

void send_progress(const shell::Channel& progress, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total) {
    progress.send(payload::update_progress_to_json({.downloaded = downloaded, .total = total}));
}

}  // namespace

// The id and the sign-in state only change the query, so fixed values are enough to learn whether
// the server gives a valid feed address.
bool update_feed_available(const state::Platform& platform) {
    return update_self_updating(platform.update) &&
           update_feed_url(platform.cloud.address, std::nullopt, false).has_value();
}

// An empty optional means there is no feed to ask, which is not an error; feed_url is written only
// when an updater is returned.
Result<std::optional<std::unique_ptr<Updater>>> updater_build(state::AppState& state, std::string& feed_url) {
    const auto& platform = state.platform();
    // A copy that cannot replace its own file has no feed to follow.
    if (!update_self_updating(platform.update)) return std::optional<std::unique_ptr<Updater>>{};
    // The address is built without an id when none could be kept, and an unknown sign-in state
    // counts as signed out.
    auto id = install_id_load(state.data_dir());
    const bool signed_in = state::state_cloud_signed_in(state).value_or(false);
    auto url = update_feed_url(platform.cloud.address, id, signed_in);
    if (!url) return std::optional<std::unique_ptr<Updater>>{};
    feed_url = std::move(*url);
    return std::optional<std::unique_ptr<Updater>>{updater_linux(platform.update, platform.cloud.ca_file)};
}

// The updater is handed over through keep only after a successful check, even one that found
// nothing newer. With no feed, keep stays untouched and no offer comes back.
Result<std::optional<UpdateOffer>> update_find(state::AppState& state, Updater**,
                                               std::unique_ptr<Updater>* keep) {
    std::string url;
    auto built = TRY(updater_build(state, url));
    if (!built) return std::optional<UpdateOffer>{};
    auto offer = TRY((*built)->check(url));
    if (keep) *keep = std::move(*built);
    return offer;
}

asio::awaitable<Result<JsonText>> update_check(shell::WindowShell&, state::AppState& state) {
    co_return co_await runtime::on_own_thread<Result<JsonText>>([&]() -> Result<JsonText> {
        auto offer = TRY(update_find(state));
        if (!offer) return JsonText{payload::update_check_result_to_json(std::nullopt)};
        payload::UpdateInfo info{.version = offer->manifest.version, .current = offer->current};
        // Notes of white space alone are left out, as is a pub_date that is not a string.
        if (offer->manifest.notes && !text::text_trim(*offer->manifest.notes).empty())
            info.notes = offer->manifest.notes;
        if (const json::Value* date = offer->manifest.whole.find("pub_date"); date && date->is_string())
            info.date = date->as_string();
        return JsonText{payload::update_check_result_to_json(info)};
    });
}

Result<void> update_download_into_slot(Updater& updater, UpdateOffer offer, const shell::Channel& progress,
                                       ProgressGate& gate) {
    auto bytes = TRY(updater.download(offer, [&](std::size_t length, std::optional<std::uint64_t> total) {
        if (auto count = gate.chunk(length)) send_progress(progress, *count, total);
    }));
    const std::uint64_t n = gate.received();
    // Reached only after a successful download, so a failed one puts nothing in the slot.
    pending_update().put(PendingPackage{std::move(offer), std::move(bytes)});
    // A last report with both numbers equal shows completion, even when the gate held back the
    // final chunk or no total was known.
    send_progress(progress, n, n);
    return {};
}

asio::awaitable<Result<void>> update_install(shell::WindowShell&, state::AppState& state,
                                             shell::Channel progress) {
    co_return co_await runtime::on_own_thread<Result<void>>([&]() -> Result<void> {
        std::unique_ptr<Updater> updater;
        // An offer implies that updater was filled, since update_find sets it before returning
        // one; the dereference below relies on that.
        auto offer = TRY(update_find(state, nullptr, &updater));
        if (!offer) return std::unexpected(Error::update("there is no newer version to install"));
        ProgressGate gate;
        return update_download_into_slot(*updater, std::move(*offer), progress, gate);
    });
}

Result<void> update_restart(shell::WindowShell& app, state::AppState& state,
                            std::optional<std::string> tabs) {
    const auto file = reopen_file(state);
    // A failed write only means no tabs come back.
    if (tabs) (void)files::write_file_atomic(file, *tabs);
    // Before the sessions close, so the transfers can still clean up after themselves.
    state.transfers_stop();
    // Not waited for: the sessions may still be saying goodbye when the process goes.
    for (auto& [id, handle] : state.sessions_take_all())
        if (handle && handle->terminal) handle->terminal->close();
    {
        // The lock spans both taking and installing the package, so update_install_pending cannot
        // install at the same time. It is released before the restart.
        std::lock_guard lock(pending_update().mutex());
        if (auto package = pending_update().take_locked()) {
            const auto& platform = state.platform();
            auto installed = updater_linux(platform.update, platform.cloud.ca_file)->install(package->bytes);
            if (!installed) {
                std::error_code ec;
                // No restart follows, so the saved tabs must not turn up at a later start.
                std::filesystem::remove(file, ec);
                // The program goes on: later transfers run again.
                state.transfers_resume();
                return std::unexpected(installed.error());
            }
        }
    }
    app.restart();
    // Back here only when no restart happened (it failed, or the shell cannot).
    state.transfers_resume();
    return {};
}

Result<JsonText> update_reopen_take(state::AppState& state) {
    const auto file = reopen_file(state);
    std::optional<std::string> text;
    // A file that cannot be read or is not valid UTF-8 counts as no saved tabs.
    if (auto read = files::file_read(file); read && text::utf8_valid(*read)) text = std::move(*read);
    std::error_code ec;
    // Deleted even when its text was unusable, so that a later start does not reopen the same
    // tabs.
    std::filesystem::remove(file, ec);
    if (!text) return JsonText{"null"};
    // The saved text goes out as one JSON string, not as parsed JSON: a file holding [1] gives
    // "[1]" with the quotes.
    return JsonText{json::write_compact(json::Value(std::move(*text)))};
}

// Does nothing when the slot is empty. The mutex is held through the installation, so
// update_restart cannot install meanwhile, and the caller is not told of a failure.
void update_install_pending(const state::Platform& platform) {
    std::lock_guard lock(pending_update().mutex());
    auto package = pending_update().take_locked();
    if (!package) return;
    // A failure leaves the old program in place; the next start checks again.
    (void)updater_linux(platform.update, platform.cloud.ca_file)->install(package->bytes);
}

}  // namespace kelvo::app::update
