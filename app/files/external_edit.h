#pragma once
// External editing: a remote file copied into a working folder of its own
// under <data>/opened and handed to a program here; the folder deleted when
// the file stops being watched.

#include <cstdint>
#include <optional>
#include <string>

#include <asio.hpp>

#include "app/payload/reply_json.h"
#include "app/runtime/task_runtime.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::files {

// The working folder's number: one counter per process from 1, taken once
// the name check passed, never given twice.
std::uint64_t external_next_number();

asio::awaitable<Result<payload::JsonText>> sftp_open_external(runtime::TaskRuntime& runtime,
                                                              state::AppState& state, std::uint64_t id,
                                                              std::string path,
                                                              std::optional<std::string> program);
asio::awaitable<Result<void>> external_discard(runtime::TaskRuntime& runtime, state::AppState& state,
                                               std::string dir);

}  // namespace kelvo::app::files
