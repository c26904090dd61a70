#pragma once
// The key commands that do key work: generation and import run on the
// blocking pool before the vault lock is taken.

#include <optional>
#include <string>

#include <asio.hpp>

#include "app/payload/reply_json.h"
#include "app/runtime/task_runtime.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/model/records.h"

namespace kelvo::app::catalogue {

using payload::JsonText;

asio::awaitable<Result<JsonText>> key_generate(runtime::TaskRuntime& runtime, state::AppState& state,
                                               model::KeyKind kind, std::string label);

asio::awaitable<Result<JsonText>> key_import(runtime::TaskRuntime& runtime, state::AppState& state,
                                             std::string text, std::optional<std::string> passphrase,
                                             bool save_passphrase, std::string label);

}  // namespace kelvo::app::catalogue
