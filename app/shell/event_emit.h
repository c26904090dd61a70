#pragma once
// Sending one of the back end's events to the page, typed by the event table:
// the name and the payload's record always belong together.

#include "app/payload/event_payloads.h"
#include "app/shell/window_shell.h"

namespace kelvo::app::shell {

// False when the page could not be reached.
template <class E>
bool event_emit(WindowShell& shell, const typename E::Payload& payload = {}) {
    return shell.emit(E::name, payload::event_payload_value(payload));
}

}  // namespace kelvo::app::shell
