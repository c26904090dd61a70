/*
 * Carries a question from a connecting thread to the user and the reply back. session_ask files a
 * slot under a new id, emits the prompt event and sleeps on the slot; session_answer_prompt takes
 * the slot out of the map and fills it, while session_prompts_clear empties the map and marks the
 * slots dropped. The map's lock is released before a slot's lock is taken, so the two are not held
 * together.
 */
#include "core/ssh/session_context.h"

#include <chrono>
#include <vector>

#include "core/ssh/connection.h"

namespace kelvo::ssh {

std::string_view prompt_waiting_what(const Prompt& prompt) {
    // There is no catch-all overload, so a prompt type without a matching one fails to compile.
    struct Visit {
        std::string_view operator()(const PromptHostKey&) const { return "host_key"; }
        std::string_view operator()(const PromptUsername&) const { return "username"; }
        std::string_view operator()(const PromptPassword&) const { return "password"; }
        std::string_view operator()(const PromptKeyPassphrase&) const { return "passphrase"; }
        std::string_view operator()(const PromptKeyboardInteractive&) const { return "answers"; }
    };
    return std::visit(Visit{}, prompt);
}

namespace {

// How often a waiting prompt looks at its connection: well within the
// 2 s in which a user should learn that the server hung up.
constexpr auto watch_step = std::chrono::milliseconds(250);

Error server_stopped_waiting() {
    // Servers close a sign-in that takes too long (OpenSSH's LoginGraceTime).
    return Error::connect("the server stopped waiting for the sign-in: its time limit passed");
}

}  // namespace

void session_watch_connection(SessionShared& shared, const std::shared_ptr<const Connection>& connection) {
    std::lock_guard lock(shared.watched_mutex);
    // Kept as a weak pointer, so watching does not keep the connection alive between prompts.
    shared.watched = connection;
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
    // Checked after the insertion because session_prompts_clear sets the flag before it empties
    // the map. Either that call finds this slot, or the flag is already visible here; checking
    // first would leave a gap in which the asker waits with nobody to wake it.
    if (context.shared->prompts_closed) {
        session_prompts_clear(*context.shared);
        return std::unexpected(Error::of(ErrorKind::Cancelled));
    }
    // Registered before the event goes out, so a reply always finds its id.
    if (context.events) context.events->prompt(id, std::move(prompt));

    std::shared_ptr<const Connection> watched;
    {
        std::lock_guard lock(context.shared->watched_mutex);
        // The strong reference holds the connection for the length of the wait. With none set, or
        // one already destroyed, the wait has no time limit.
        watched = context.shared->watched.lock();
    }
    std::unique_lock lock(slot->mutex);
    // Tested before sleeping too, so a reply given inside the prompt event is not missed.
    auto answered = [&] { return slot->reply.has_value() || slot->dropped; };
    if (!watched) {
        slot->ready.wait(lock, answered);
    } else {
        while (!slot->ready.wait_for(lock, watch_step, answered)) {
            if (!watched->peer_gone()) continue;
            // Set under the slot's lock, so a reply either came before and was used, or finds the
            // asker gone. The id stays in the map until a reply or a clear removes it.
            slot->waiting = false;
            return std::unexpected(server_stopped_waiting());
        }
    }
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
        // Taken out under the lock, so of two replies to one id only the first gets the slot.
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
