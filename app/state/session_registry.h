#pragma once
// What the application state's registries keep for a live terminal. Both kinds
// are driven through one backend; an SSH session also answers prompts. The
// backend is only named here: the state sits below the terminals it keeps.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/model/uuid.h"
#include "core/ssh/session_context.h"

namespace kelvo::app::sessions {
class TerminalBackend;
}

namespace kelvo::app::state {

struct SessionHandle {
    std::shared_ptr<sessions::TerminalBackend> terminal;
    // The prompts its connection is waiting on; none for a terminal that asks nothing.
    std::shared_ptr<ssh::SessionShared> prompts;
    // The saved host it was opened for, where there is one.
    std::optional<model::Uuid> host;
};

struct LocalTerminal {
    explicit LocalTerminal(std::shared_ptr<sessions::TerminalBackend> t, std::string shell_name = {})
        : terminal(std::move(t)), shell(std::move(shell_name)) {}
    std::shared_ptr<sessions::TerminalBackend> terminal;
    // The base name of the program it runs, so that dropped paths are quoted
    // for that shell.
    std::string shell;
};

}  // namespace kelvo::app::state
