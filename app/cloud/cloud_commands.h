#pragma once
// The cloud account commands. Each runs its requests on a thread of its own
// (they block inside the HTTP client), never on a worker of the runtime, and
// changes the vault only through the one-step state operations between
// requests. Sign-out, e-mail change, deletion and sync hold the cloud lock for
// the whole command; so do sign-in and sign-up, so that a running sync never
// writes the old account's pages into a new one.

#include <string>

#include <asio.hpp>

#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/payload/argument_records.h"

namespace kelvo::app::cloud {

using payload::JsonText;

// CloudStatus; never an error.
asio::awaitable<Result<JsonText>> cloud_check(state::AppState& state);
asio::awaitable<Result<void>> cloud_sign_in(shell::WindowShell& app, state::AppState& state,
                                            std::string email, std::string password);
asio::awaitable<Result<void>> cloud_sign_up(shell::WindowShell& app, state::AppState& state,
                                            std::string email, std::string password);
asio::awaitable<Result<void>> cloud_sign_out(shell::WindowShell& app, state::AppState& state);
asio::awaitable<Result<std::string>> cloud_change_email(shell::WindowShell& app, state::AppState& state,
                                                        std::string password, std::string email);
asio::awaitable<Result<void>> cloud_delete_account(shell::WindowShell& app, state::AppState& state,
                                                   std::string password);
asio::awaitable<Result<JsonText>> cloud_devices(shell::WindowShell& app, state::AppState& state);
asio::awaitable<Result<void>> cloud_revoke_device(state::AppState& state, std::string device_id);
// SyncSummary.
asio::awaitable<Result<JsonText>> cloud_sync(shell::WindowShell& app, state::AppState& state,
                                             std::string copy_suffix);

// ShareLink {socket, link, host}: a new room on the account's server. Every
// failure tells the window to reload its snapshot (a revocation shows there).
asio::awaitable<Result<JsonText>> share_open(shell::WindowShell& app, state::AppState& state);
// ShareJoined {socket}: the guest's relay socket of a room on the default
// server; no account needed.
Result<JsonText> share_join(state::AppState& state, std::string room);
// AiReply {suggestions, limited_until}; the question goes out as it came.
asio::awaitable<Result<JsonText>> ai_suggest(state::AppState& state, kelvo::payload::AiAsk ask);

// The relay socket form of a server address: wss:// for https, else ws://,
// the rest kept as it is.
std::string relay_socket_base(std::string_view address);
// ShareLink's text for a room on the server `base` (a normalised address);
// the host is the e-mail up to its first `@`.
std::string share_link_json(const std::string& base, const std::string& room, const std::string& ticket,
                            const std::string& email);

// The server's device id inside a path: everything but A-Z a-z 0-9 - _ ~
// percent-encoded, so an id cannot reach another route.
std::string path_segment(std::string_view text);

}  // namespace kelvo::app::cloud
