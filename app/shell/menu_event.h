#pragma once
// The window shell's menu handler.

#include <string_view>

#include "app/shell/window_shell.h"

namespace kelvo::app::shell {

// Emits "menu" with the item's id. A failed emit has nobody to tell, so it is
// dropped.
void menu_event_forward(WindowShell& shell, std::string_view item_id);

}  // namespace kelvo::app::shell
