#pragma once
// The key commands that do key work or start an installation: generation and
// import run on the blocking pool before the vault lock is taken; an
// installation is registered like a terminal session and reports through its
// events channel.

#include <cstdint>
#include <optional>
#include <string>

#include <asio.hpp>

#include "app/payload/reply_json.h"
#include "app/runtime/task_runtime.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/model/records.h"
#include "core/model/uuid.h"

namespace kelvo::app::commands {

using payload::JsonText;

asio::awaitable<Result<JsonText>> key_generate(runtime::TaskRuntime& runtime, state::AppState& state,
                                               model::KeyKind kind, std::string label);

asio::awaitable<Result<JsonText>> key_import(runtime::TaskRuntime& runtime, state::AppState& state,
                                             std::string text, std::optional<std::string> passphrase,
                                             bool save_passphrase, std::string label);

// Answers with the installation's session id at once; its progress and
// outcome arrive on `events` only.
asio::awaitable<Result<std::uint64_t>> key_install(shell::WindowShell& app, state::AppState& state,
                                                   model::Uuid key_id, model::Uuid host_id,
                                                   shell::Channel events);

}  // namespace kelvo::app::commands
