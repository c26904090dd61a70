/*
 * Fills the payload that matches each connection callback and moves it into the session's message
 * sender, the one member the calls share. The callbacks return nothing, so the answer to a prompt
 * has to come back by another way.
 */
#include "app/sessions/ssh_events.h"

#include <utility>

namespace kelvo::app::sessions {

void SessionEventsAdapter::stage(ssh::SessionStage stage) {
    payload::EventStage event;
    event.stage = stage;
    messages_.event(std::move(event));
}

void SessionEventsAdapter::log(ssh::LogEntry entry) {
    payload::EventLog event;
    event.entry = std::move(entry);
    messages_.event(std::move(event));
}

// The id travels with the prompt because a reply names the prompt it answers.
void SessionEventsAdapter::prompt(std::uint64_t id, ssh::Prompt prompt) {
    payload::EventPrompt event;
    event.id = id;
    event.prompt = std::move(prompt);
    messages_.event(std::move(event));
}

void SessionEventsAdapter::banner(std::string text) {
    payload::EventBanner event;
    event.text = std::move(text);
    messages_.event(std::move(event));
}

// Uses the sender's separate remember() call, so the secret is not placed in an event payload.
void SessionEventsAdapter::remember(ssh::RememberedSecret secret) {
    messages_.remember(std::move(secret));
}

void SessionEventsAdapter::key_installed(bool already_present) {
    payload::EventKeyInstalled event;
    event.already_present = already_present;
    messages_.event(std::move(event));
}

void SessionEventsAdapter::key_verified() {
    messages_.event(payload::EventKeyVerified{});
}

void SessionEventsAdapter::agent_used(std::string key_label) {
    payload::EventAgentUsed event;
    event.key = std::move(key_label);
    messages_.event(std::move(event));
}

}  // namespace kelvo::app::sessions
