#pragma once
// The two front-end channels of a terminal tab: raw output bytes and
// SessionEvents as JSON text. A send to a page that is gone is dropped.

#include <cstdint>
#include <functional>
#include <span>

#include "app/shell/window_shell.h"
#include "core/payload/session_event.h"

namespace kelvo::app::sessions {

struct TerminalChannels {
    shell::Channel events;
    shell::Channel output;

    void send_event(kelvo::payload::SessionEvent event) const {
        // An event comes after the output the session made before it.
        events.send_in_order_with(output, kelvo::payload::session_event_to_json(std::move(event)));
    }
    void send_output(std::span<const std::uint8_t> bytes) const { output.send_bytes(bytes); }
    // `ready` runs once the page's side has taken the output sent so far.
    void when_output_taken(std::function<void()> ready) const { output.when_output_taken(std::move(ready)); }
};

}  // namespace kelvo::app::sessions
