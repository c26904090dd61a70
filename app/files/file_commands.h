#pragma once
// The bodies of the remote and local file commands. Remote ones run their
// SFTP requests on a thread of their own inside one frame (the session's
// cached channel; a Timeout, SessionClosed or Sftp outcome drops it); local
// ones run their disk work as jobs on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "app/payload/reply_json.h"
#include "app/runtime/task_runtime.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/payload/argument_records.h"

namespace kelvo::app::files {

using payload::JsonText;
template <class T>
using Task = asio::awaitable<Result<T>>;

Task<std::string> sftp_home(state::AppState& state, std::uint64_t id);
Task<std::string> sftp_resolve(state::AppState& state, std::uint64_t id, std::string path);
Task<JsonText> sftp_list(state::AppState& state, std::uint64_t id, std::string path);
Task<std::string> sftp_mkdir(state::AppState& state, std::uint64_t id, std::string dir, std::string name);
Task<std::string> sftp_rename(state::AppState& state, std::uint64_t id, std::string path, std::string name);
Task<void> sftp_remove(state::AppState& state, std::uint64_t id, std::string path);
Task<void> sftp_chmod(state::AppState& state, std::uint64_t id, std::string path, std::uint32_t mode);
Task<JsonText> sftp_version(state::AppState& state, std::uint64_t id, std::string path);
Task<JsonText> sftp_read_text(state::AppState& state, std::uint64_t id, std::string path);
// `loaded`: the text `expected` was taken with, so that a same-size change
// within the stamp's second is still a conflict.
Task<JsonText> sftp_write_text(state::AppState& state, std::uint64_t id, std::string path,
                               std::string content, bool crlf,
                               std::optional<kelvo::payload::FileVersion> expected,
                               std::optional<std::string> loaded = std::nullopt);

Task<JsonText> local_list(runtime::TaskRuntime& runtime, std::string path);
Task<JsonText> local_entries(runtime::TaskRuntime& runtime, std::vector<std::string> paths);
Task<std::string> local_resolve(runtime::TaskRuntime& runtime, std::string path);
Task<JsonText> local_stamp(runtime::TaskRuntime& runtime, std::string path);
Task<std::string> local_mkdir(runtime::TaskRuntime& runtime, std::string dir, std::string name);
Task<std::string> local_rename(runtime::TaskRuntime& runtime, std::string path, std::string name);
// Moves the items to the state's recycle bin in one request, the paths as
// given. A failure is Sftp with the recycle bin's own account of it.
Task<void> local_trash(runtime::TaskRuntime& runtime, state::AppState& state, std::vector<std::string> paths);
// Conflict where another account's link is at the name; with `replace` (the
// user was asked) the name itself is written.
Task<void> local_write_text(runtime::TaskRuntime& runtime, state::AppState& state, std::string path,
                            std::string content, std::optional<bool> replace);
// Always refused: permissions are not offered on this system.
Result<void> local_chmod(std::string path, std::uint32_t mode);

Task<void> open_link(runtime::TaskRuntime& runtime, shell::WindowShell& app, state::AppState& state,
                     std::string url);
Task<void> local_open(runtime::TaskRuntime& runtime, state::AppState& state, std::string path,
                      std::optional<std::string> program);

// The working base of external editing: `opened` in the data folder.
std::filesystem::path working_base(const state::AppState& state);

}  // namespace kelvo::app::files
