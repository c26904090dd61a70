#include "core/ssh/session_context.h"

#include <vector>

namespace kelvo::ssh {

std::string_view prompt_waiting_what(const Prompt& prompt) {
    struct Visit {
        std::string_view operator()(const PromptHostKey&) const { return "host_key"; }
        std::string_view operator()(const PromptUsername&) const { return "username"; }
        std::string_view operator()(const PromptPassword&) const { return "password"; }
        std::string_view operator()(const PromptKeyPassphrase&) const { return "passphrase"; }
        std::string_view operator()(const PromptKeyboardInteractive&) const { return "answers"; }
    };
    return std::visit(Visit{}, prompt);
}

SessionContext detached_session_context() {
    return SessionContext{nullptr, std::make_shared<SessionShared>(), false};
}

Result<PromptReply> session_ask(const SessionContext& context, Prompt prompt) {
    if (!context.interactive) return std::unexpected(Error::of(ErrorKind::Cancelled));
    context.log(LogWaiting{std::string(prompt_waiting_what(prompt))});
    const std::uint64_t id = context.shared->next_prompt_id.fetch_add(1);
    auto slot = std::make_shared<PromptSlot>();
    {
        std::lock_guard lock(context.shared->pending_mutex);
        context.shared->pending_prompts[id] = slot;
    }
    if (context.shared->prompts_closed) {
        session_prompts_clear(*context.shared);
        return std::unexpected(Error::of(ErrorKind::Cancelled));
    }
    // Registered before the event goes out, so a reply always finds its id.
    if (context.events) context.events->prompt(id, std::move(prompt));

    std::unique_lock lock(slot->mutex);
    slot->ready.wait(lock, [&] { return slot->reply.has_value() || slot->dropped; });
    slot->waiting = false;
    if (!slot->reply || std::holds_alternative<PromptCancel>(*slot->reply))
        return std::unexpected(Error::of(ErrorKind::Cancelled));
    return std::move(*slot->reply);
}

Result<void> session_answer_prompt(SessionShared& shared, std::uint64_t id, PromptReply reply) {
    std::shared_ptr<PromptSlot> slot;
    {
        std::lock_guard lock(shared.pending_mutex);
        auto found = shared.pending_prompts.find(id);
        if (found == shared.pending_prompts.end()) return std::unexpected(Error::not_found("prompt"));
        slot = std::move(found->second);
        shared.pending_prompts.erase(found);
    }
    std::lock_guard lock(slot->mutex);
    if (!slot->waiting || slot->dropped) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    slot->reply = std::move(reply);
    slot->ready.notify_all();
    return {};
}

void session_prompts_clear(SessionShared& shared) {
    shared.prompts_closed = true;
    std::map<std::uint64_t, std::shared_ptr<PromptSlot>> taken;
    {
        std::lock_guard lock(shared.pending_mutex);
        taken.swap(shared.pending_prompts);
    }
    for (auto& [id, slot] : taken) {
        std::lock_guard lock(slot->mutex);
        slot->dropped = true;
        slot->ready.notify_all();
    }
}

}  // namespace kelvo::ssh
