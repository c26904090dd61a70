#pragma once
// What a connection tells its session: stage changes, connection-log lines,
// questions for the user, the server's banner and secrets to keep. The session
// layer adapts these to its event records; a connection only sees this
// interface, so tests can record the events in order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/uuid.h"

namespace kelvo::ssh {

enum class SessionStage { Connecting, Handshake, Authenticating, InstallingKey, VerifyingKey };

// The lower-case wire name of a stage.
std::string_view session_stage_name(SessionStage stage);

struct LogConnecting {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const LogConnecting&) const = default;
};
struct LogReached {
    std::string address;
    bool operator==(const LogReached&) const = default;
};
struct LogHostKey {
    std::string algorithm;
    std::string fingerprint;
    std::string status;  // "trusted", "new" or "changed"
    bool operator==(const LogHostKey&) const = default;
};
struct LogHostKeyAccepted {
    bool operator==(const LogHostKeyAccepted&) const = default;
};
struct LogWaiting {
    std::string what;
    bool operator==(const LogWaiting&) const = default;
};
struct LogAuthOffered {
    std::vector<std::string> methods;
    bool operator==(const LogAuthOffered&) const = default;
};
struct LogAuthNotRequired {
    bool operator==(const LogAuthNotRequired&) const = default;
};
struct LogAuthUnavailable {
    std::string method;
    bool operator==(const LogAuthUnavailable&) const = default;
};
struct LogAuthTrying {
    std::string method;
    std::optional<std::string> detail;
    bool saved = false;
    bool operator==(const LogAuthTrying&) const = default;
};
struct LogAuthAccepted {
    std::string method;
    bool operator==(const LogAuthAccepted&) const = default;
};
struct LogAuthRejected {
    std::string method;
    bool partial = false;
    std::vector<std::string> remaining;
    bool operator==(const LogAuthRejected&) const = default;
};

using LogEntry = std::variant<LogConnecting, LogReached, LogHostKey, LogHostKeyAccepted, LogWaiting, LogAuthOffered,
                              LogAuthNotRequired, LogAuthUnavailable, LogAuthTrying, LogAuthAccepted, LogAuthRejected>;

struct KnownKey {
    std::string algorithm;
    std::string fingerprint;
    std::int64_t added_at = 0;
    bool operator==(const KnownKey&) const = default;
};
struct PromptLine {
    std::string prompt;
    bool echo = false;
    bool operator==(const PromptLine&) const = default;
};

struct PromptHostKey {
    std::string host;
    std::uint16_t port = 0;
    std::string algorithm;
    std::string fingerprint;
    std::vector<KnownKey> known;
    bool operator==(const PromptHostKey&) const = default;
};
struct PromptUsername {
    bool operator==(const PromptUsername&) const = default;
};
struct PromptPassword {
    std::string username;
    std::uint32_t attempt = 0;
    bool operator==(const PromptPassword&) const = default;
};
struct PromptKeyPassphrase {
    std::string key_label;
    std::uint32_t attempt = 0;
    bool operator==(const PromptKeyPassphrase&) const = default;
};
struct PromptKeyboardInteractive {
    std::string name;
    std::string instructions;
    std::vector<PromptLine> prompts;
    bool operator==(const PromptKeyboardInteractive&) const = default;
};

using Prompt = std::variant<PromptHostKey, PromptUsername, PromptPassword, PromptKeyPassphrase, PromptKeyboardInteractive>;

// The word of the waiting log line announced before a prompt of this kind.
std::string_view prompt_waiting_what(const Prompt& prompt);

struct ReplyCancel {
    bool operator==(const ReplyCancel&) const = default;
};
struct ReplyAccept {
    bool operator==(const ReplyAccept&) const = default;
};
struct ReplyText {
    std::string value;
    bool remember = false;
    bool operator==(const ReplyText&) const = default;
};
struct ReplyAnswers {
    std::vector<std::string> values;
    bool operator==(const ReplyAnswers&) const = default;
};

using PromptReply = std::variant<ReplyCancel, ReplyAccept, ReplyText, ReplyAnswers>;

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
