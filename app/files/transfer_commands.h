#pragma once
// The transfer commands: a file or folder up to or down from a live session,
// under a cancel flag registered by the front-end's transfer id for as long
// as the transfer runs, with throttled progress on the page's channel.

#include <cstdint>
#include <optional>
#include <string>

#include "app/files/file_commands.h"
#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"

namespace kelvo::app::files {

Task<JsonText> sftp_upload(state::AppState& state, std::uint64_t id, std::string local,
                           std::string remote_dir, bool overwrite, std::uint64_t transfer,
                           shell::Channel progress, std::optional<bool> archive);
Task<JsonText> sftp_download(state::AppState& state, std::uint64_t id, std::string remote,
                             std::string local_dir, bool overwrite, std::uint64_t transfer,
                             shell::Channel progress, std::optional<bool> archive);
// Raises the transfer's cancel flag; an unknown transfer is no error.
Result<void> transfer_cancel(state::AppState& state, std::uint64_t transfer);

}  // namespace kelvo::app::files
