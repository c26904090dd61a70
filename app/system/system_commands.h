#pragma once
// The command bodies about this copy of the program and what this system
// offers: its status, and the answers fixed on this system.

#include <string>

#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::system {

using payload::JsonText;

Result<JsonText> app_status(shell::WindowShell& app, state::AppState& state);
// Opens the vault again when it is not open, then answers as app_status.
Result<JsonText> vault_retry(shell::WindowShell& app, state::AppState& state);
Result<std::string> disk_encryption();
Result<void> menu_entry_install();
Result<JsonText> menu_entry_status();
Result<void> menu_set_locale(shell::WindowShell& app, std::string locale);
Result<void> open_network_privacy();
// A warning of the page, written to the program's log in the area "page".
Result<void> page_warn(std::string text);

}  // namespace kelvo::app::system
