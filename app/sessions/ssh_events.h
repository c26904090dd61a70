#pragma once
// A connection's events as the records a terminal tab reads: every call turns
// into one SessionMessage on the session's channel, in call order.

#include <cstdint>
#include <string>

#include "app/sessions/session_message.h"
#include "core/payload/session_event.h"
#include "core/ssh/events.h"

namespace kelvo::app::sessions {

class SessionEventsAdapter final : public ssh::ConnectionEvents {
  public:
    explicit SessionEventsAdapter(MessageSender messages) : messages_(std::move(messages)) {}

    void stage(ssh::SessionStage stage) override;
    void log(ssh::LogEntry entry) override;
    void prompt(std::uint64_t id, ssh::Prompt prompt) override;
    void banner(std::string text) override;
    void remember(ssh::RememberedSecret secret) override;
    void key_installed(bool already_present) override;
    void key_verified() override;
    void agent_used(std::string key_label) override;

  private:
    MessageSender messages_;
};

}  // namespace kelvo::app::sessions
