#include "app/commands/dispatcher.h"

#include "app/commands/command_table.h"
#include "app/runtime/task_runtime.h"

namespace kelvo::app::commands {

namespace {

// Stands in for a missing reply handle, so a call without one is still served.
class DroppedReply final : public shell::Reply {
  public:
    void resolve(std::string) override {}
    void reject(json::Value) override {}
};

}  // namespace

bool Dispatcher::invoke(shell::Call& call, shell::WindowShell& shell) {
    const CommandEntry* entry = command_find(call.command);
    if (!entry) return false;
    if (!call.reply) call.reply = std::make_unique<DroppedReply>();

    if (entry->kind == CommandKind::Sync) {
        Invocation invocation{call.command, call.payload, shell, services_};
        entry->run(invocation, *call.reply, nullptr);
        return true;
    }

    auto owned = std::make_shared<shell::Call>(std::move(call));
    if (entry->starts_at_delivery) {
        Invocation invocation{owned->command, owned->payload, shell, services_};
        entry->run(invocation, *owned->reply, owned);
        return true;
    }
    // The whole call moves into the task, which reads the arguments itself: a
    // bad argument is answered from there, after this has returned.
    Services& services = services_;
    services.runtime->spawn([owned, entry, &shell, &services] {
        Invocation invocation{owned->command, owned->payload, shell, services};
        entry->run(invocation, *owned->reply, owned);
    });
    return true;
}

}  // namespace kelvo::app::commands
