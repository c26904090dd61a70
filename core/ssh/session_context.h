#pragma once
// What a connection carries to reach its session: the event receiver, the
// state shared with the session's commands, and whether anyone can answer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error/error.h"
#include "core/ssh/events.h"

namespace kelvo::ssh {

// The one-shot hand-over of one reply between the answering command and the
// waiting connection.
struct PromptSlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<PromptReply> reply;
    bool dropped = false;  // the session's owner gave up on every prompt
    bool waiting = true;   // false once the asker stopped waiting
};

struct AgentIdentity;
class Connection;

struct SessionShared {
    // The live connection of a terminal session, filled while its shell runs
    // (before `connected` goes out, emptied when the close begins).
    std::mutex connection_mutex;
    std::shared_ptr<Connection> connection;

    // The keys a terminal session forwards, set before it connects; empty
    // (null) for key installations and host statistics.
    std::mutex agent_mutex;
    std::shared_ptr<const std::vector<AgentIdentity>> agent_identities;

    // The connection a sign-in runs on, watched while a prompt waits: once
    // its server hangs up, nobody's answer can be used.
    std::mutex watched_mutex;
    std::weak_ptr<const Connection> watched;

    std::atomic<std::uint64_t> next_prompt_id{1};
    // Set when the owner dropped every prompt for good (the session ended):
    // later questions are cancelled at once.
    std::atomic<bool> prompts_closed{false};
    // Held for one insertion or removal only, never while anyone waits.
    std::mutex pending_mutex;
    std::map<std::uint64_t, std::shared_ptr<PromptSlot>> pending_prompts;
};

struct SessionContext {
    // Null when nobody listens (host statistics): every event is dropped.
    std::shared_ptr<ConnectionEvents> events;
    std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
    bool interactive = false;

    void stage(SessionStage value) const {
        if (events) events->stage(value);
    }
    void log(LogEntry entry) const {
        if (events) events->log(std::move(entry));
    }
    void remember(RememberedSecret secret) const {
        if (events) events->remember(std::move(secret));
    }
};

// A context whose events go nowhere and whose prompts are all cancelled.
SessionContext detached_session_context();

// Puts the prompt to the user and waits for the reply. Cancelled when the
// context is not interactive (nothing sent, no id taken), when the user
// cancels, and when the session's owner clears its pending prompts. When the
// watched connection's server hangs up meanwhile, the wait ends within a
// watch step with a Connect error that says the server stopped waiting for
// the sign-in (a later reply finds SessionClosed).
Result<PromptReply> session_ask(const SessionContext& context, Prompt prompt);

// Delivers a reply: NotFound "prompt" for an unknown or already answered id,
// SessionClosed when the asker no longer waits.
Result<void> session_answer_prompt(SessionShared& shared, std::uint64_t id, PromptReply reply);

// The connection that session_ask watches from now on.
void session_watch_connection(SessionShared& shared, const std::shared_ptr<const Connection>& connection);

// Drops every pending prompt for good: each waiting asker resumes with
// Cancelled, and so does every later one.
void session_prompts_clear(SessionShared& shared);

}  // namespace kelvo::ssh
