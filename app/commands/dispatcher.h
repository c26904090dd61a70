#pragma once
// The single handler of every front-end command. It holds no lock and keeps
// nothing between calls: each call carries what it needs.

#include "app/commands/command.h"
#include "app/shell/window_shell.h"

namespace kelvo::app::commands {

class Dispatcher {
  public:
    explicit Dispatcher(Services& services) : services_(services) {}

    // False when no command has the call's name (the call is left untouched).
    // Otherwise the call is answered exactly once: a synchronous command before
    // this returns, an asynchronous one from its task on the runtime.
    bool invoke(shell::Call& call, shell::WindowShell& shell);

  private:
    Services& services_;
};

}  // namespace kelvo::app::commands
