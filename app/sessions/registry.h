#pragma once
// What the application state's registries keep for a live terminal. Both kinds
// are driven through one backend; an SSH session also answers prompts.

#include <memory>
#include <utility>

#include "app/sessions/terminal_backend.h"
#include "core/ssh/session_context.h"

namespace kelvo::app::state {

struct SessionHandle {
    std::shared_ptr<sessions::TerminalBackend> terminal;
    // The prompts its connection is waiting on; none for a terminal that asks nothing.
    std::shared_ptr<ssh::SessionShared> prompts;
};

struct LocalTerminal {
    explicit LocalTerminal(std::shared_ptr<sessions::TerminalBackend> t) : terminal(std::move(t)) {}
    std::shared_ptr<sessions::TerminalBackend> terminal;
};

}  // namespace kelvo::app::state
