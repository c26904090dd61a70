/*
 * Copies the chosen item's id into an owned string and emits it as payload::MenuChosen.
 */
#include "app/shell/menu_event.h"

#include "app/shell/event_emit.h"

namespace kelvo::app::shell {

void menu_event_forward(WindowShell& shell, std::string_view item_id) {
    event_emit<payload::MenuChosen>(shell, std::string(item_id));
}

}  // namespace kelvo::app::shell
