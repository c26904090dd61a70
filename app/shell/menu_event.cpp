#include "app/shell/menu_event.h"

#include "core/json/value.h"

namespace kelvo::app::shell {

void menu_event_forward(WindowShell& shell, std::string_view item_id) {
    shell.emit("menu", json::Value(item_id));
}

}  // namespace kelvo::app::shell
