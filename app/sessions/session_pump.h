#pragma once
// The pump of a live SSH session: it carries what the session produces to the
// tab's channels in the order produced, output merged into fewer, larger
// messages, and unregisters the session once it has reported its end.

#include <cstddef>
#include <functional>

#include <asio.hpp>

#include "app/sessions/session_message.h"
#include "app/sessions/terminal_channels.h"

namespace kelvo::app::sessions {

// Output chunks that are already waiting are appended to one message while it
// holds at most this many bytes, so a message may end longer by its last chunk.
inline constexpr std::size_t pump_merge_limit = 262'143;

struct PumpHooks {
    // A secret the user chose to keep at a prompt (saved into the vault).
    std::function<void(ssh::RememberedSecret)> remember;
    // Runs before `connected` is forwarded (the remote system probe starts here).
    std::function<void()> connected;
    // Runs once, after `closed` was forwarded or when the channel ended without it.
    std::function<void()> ended;
};

// Starts the pump on `executor`, detached. It never blocks a worker: it runs
// while messages are waiting and is scheduled again when the next one comes.
void session_pump(asio::any_io_executor executor, MessageReceiver messages, TerminalChannels channels,
                  PumpHooks hooks);

}  // namespace kelvo::app::sessions
