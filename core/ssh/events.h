#pragma once
// What a connection tells its session: stage changes, connection-log lines,
// questions for the user, the server's banner and secrets to keep. A
// connection only sees this interface, so tests can record the events in
// order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/uuid.h"
#include "core/payload/prompt_reply.h"
#include "core/payload/session_event.h"

namespace kelvo::ssh {

// The records a connection reports are the session-event records the
// front-end reads, so nothing converts them on the way.
using payload::KnownKey;
using payload::LogAuthAccepted;
using payload::LogAuthNotRequired;
using payload::LogAuthOffered;
using payload::LogAuthRejected;
using payload::LogAuthTrying;
using payload::LogAuthUnavailable;
using payload::LogConnecting;
using payload::LogEntry;
using payload::LogHostKey;
using payload::LogHostKeyAccepted;
using payload::LogReached;
using payload::LogWaiting;
using payload::Prompt;
using payload::PromptHostKey;
using payload::PromptKeyboardInteractive;
using payload::PromptKeyPassphrase;
using payload::PromptLine;
using payload::PromptPassword;
using payload::PromptUsername;
using payload::SessionStage;

// The word of the waiting log line announced before a prompt of this kind.
std::string_view prompt_waiting_what(const Prompt& prompt);

// The user's answers come as `session_reply` decoded them.
using payload::PromptAccept;
using payload::PromptAnswers;
using payload::PromptCancel;
using payload::PromptReply;
using payload::PromptText;

// A value the user typed with "remember" set, for the session's owner to save.
struct RememberUsername {
    std::string value;
    bool operator==(const RememberUsername&) const = default;
};
struct RememberPassword {
    std::string value;
    bool operator==(const RememberPassword&) const = default;
};
struct RememberPassphrase {
    std::string value;
    model::Uuid key_id;
    bool operator==(const RememberPassphrase&) const = default;
};
using RememberedSecret = std::variant<RememberUsername, RememberPassword, RememberPassphrase>;

// The receiving side of a connection's events. Implementations must never
// block (the session layer queues into an unbounded channel) and drop what
// arrives after their receiver is gone.
class ConnectionEvents {
  public:
    virtual ~ConnectionEvents() = default;
    virtual void stage(SessionStage stage) = 0;
    virtual void log(LogEntry entry) = 0;
    virtual void prompt(std::uint64_t id, Prompt prompt) = 0;
    virtual void banner(std::string text) = 0;
    virtual void remember(RememberedSecret secret) = 0;
    // Progress of a key installation; other connections never send these.
    virtual void key_installed(bool already_present) { (void)already_present; }
    virtual void key_verified() {}
    // A forwarded key signed for the server.
    virtual void agent_used(std::string key_label) { (void)key_label; }
};

}  // namespace kelvo::ssh
