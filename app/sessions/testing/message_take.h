#pragma once
// Test helper for sessions started directly: their messages are taken by the
// test instead of a pump.

#include <chrono>
#include <memory>
#include <thread>
#include <variant>

#include "app/sessions/session_message.h"
#include "core/payload/session_event.h"
#include "core/ssh/session_context.h"

namespace kelvo::app::sessions::testing {

// Hands each message to `seen` until it answers true, accepting every host
// key the session asks about first. False when the session's queue ends or
// 40 s pass before `seen` is satisfied.
template <class Seen>
bool take_messages(MessageReceiver& receiver, ssh::SessionShared& shared, Seen seen) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < give_up) {
        SessionMessage message;
        const Take taken = receiver.try_receive(message);
        if (taken == Take::Ended) return false;
        if (taken == Take::Empty) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (auto* event = std::get_if<MessageEvent>(&message)) {
            auto* prompt = std::get_if<kelvo::payload::EventPrompt>(&event->event);
            if (prompt && std::holds_alternative<kelvo::payload::PromptHostKey>(prompt->prompt))
                (void)ssh::session_answer_prompt(shared, prompt->id, ssh::PromptAccept{});
        }
        if (seen(message)) return true;
    }
    return false;
}

}  // namespace kelvo::app::sessions::testing
