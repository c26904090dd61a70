/*
 * Models a message as nested tagged variants: a SessionEvent may carry a Prompt or a LogEntry,
 * which in turn hold records, lists and plain values. A field list macro serves twice, once to
 * declare a struct's members and again at the bottom to describe them to the codec. Enumerations
 * and variants take their JSON names from arrays indexed by enumerator or alternative, so a type
 * and its array must change together. The variant writers are declared here and defined in
 * session_event.cpp, once those field tables are known. session_event_to_json starts the walk from
 * the outermost variant.
 */
#pragma once
// What a terminal tab learns about its connection on its `events` channel:
// one SessionEvent per message, written as JSON text. The SSH, session and
// key-installation code produce them; the front-end reads the tags and value
// sets below, so their names and order are fixed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.h"
#include "core/payload/payload_record.h"

namespace kelvo::payload {

using MethodNames = std::vector<std::string>;

// The enumerators keep their implicit values 0 to 5 because the value is the index into
// session_stage_names. Explicit values or gaps would break that lookup.
enum class SessionStage : std::uint8_t {
    Connecting,
    Handshake,
    Authenticating,
    OpeningShell,
    // This is value 4, which picks "installing_key" from the table below. A stage inserted above
    // it shifts this one to 5, so its name has to go in at the same position.
    InstallingKey,
    VerifyingKey
};
// The size is spelled out, so a surplus name does not compile, but a missing one leaves an empty
// string view at the end. Nothing ties the 6 to the number of enumerators, so both need updating
// when a stage is added.
inline constexpr std::array<std::string_view, 6> session_stage_names{
    "connecting", "handshake", "authenticating", "opening_shell", "installing_key", "verifying_key"};
// Generates session_stage_name and a put overload that appends the name as a quoted JSON string.
// The lookup has no range check, so the value must be one of the declared enumerators. The put has
// to live in this namespace, where argument-dependent lookup finds it when the `stage` field of
// EventStage is written.
KELVO_PAYLOAD_ENUM(SessionStage, session_stage_name, session_stage_names)

enum class CloseReason : std::uint8_t { Exited, User, Failed, Lost };
// Indexed by CloseReason: Lost is value 3 and gives "lost". The order must follow the enumerators
// exactly, as swapping two names would still compile.
inline constexpr std::array<std::string_view, 4> close_reason_names{"exited", "user", "failed", "lost"};
// The put generated here writes the `reason` field of EventClosed and also serves
// close_reason_entry_to_json.
KELVO_PAYLOAD_ENUM(CloseReason, close_reason_name, close_reason_names)

// One key already trusted for the host the prompt is about.
#define KELVO_KNOWN_KEY_FIELDS(X)                        \
    X(std::string, algorithm, "algorithm", Required)     \
    X(std::string, fingerprint, "fingerprint", Required) \
    X(std::int64_t, added_at, "added_at", Required)
KELVO_RECORD_STRUCT(KnownKey, KELVO_KNOWN_KEY_FIELDS)

// One keyboard-interactive question.
#define KELVO_PROMPT_LINE_FIELDS(X)            \
    X(std::string, prompt, "prompt", Required) \
    X(bool, echo, "echo", Required)
KELVO_RECORD_STRUCT(PromptLine, KELVO_PROMPT_LINE_FIELDS)

using KnownKeys = std::vector<KnownKey>;
using PromptLines = std::vector<PromptLine>;

// ---- Prompt, tagged by "kind"

#define KELVO_PROMPT_HOST_KEY_FIELDS(X)                  \
    X(std::string, host, "host", Required)               \
    X(std::uint16_t, port, "port", Required)             \
    X(std::string, algorithm, "algorithm", Required)     \
    X(std::string, fingerprint, "fingerprint", Required) \
    X(KnownKeys, known, "known", Required)
// The members follow the order of the list, and code that builds the record with braces, such as
// PromptHostKey{"example.org", 22, "ssh-ed25519", "SHA256:abc", {}}, relies on it. Two
// neighbouring strings, `algorithm` and `fingerprint`, could trade places without a compile error
// there. `known` may be empty, which is how the tests build the first-time prompt, and the 16-bit
// port reaches up to 65535.
KELVO_RECORD_STRUCT(PromptHostKey, KELVO_PROMPT_HOST_KEY_FIELDS)
KELVO_RECORD_STRUCT(PromptUsername, KELVO_NO_FIELDS)
#define KELVO_PROMPT_PASSWORD_FIELDS(X)            \
    X(std::string, username, "username", Required) \
    X(std::uint32_t, attempt, "attempt", Required)
KELVO_RECORD_STRUCT(PromptPassword, KELVO_PROMPT_PASSWORD_FIELDS)
#define KELVO_PROMPT_KEY_PASSPHRASE_FIELDS(X)        \
    X(std::string, key_label, "key_label", Required) \
    X(std::uint32_t, attempt, "attempt", Required)
KELVO_RECORD_STRUCT(PromptKeyPassphrase, KELVO_PROMPT_KEY_PASSPHRASE_FIELDS)
#define KELVO_PROMPT_KEYBOARD_INTERACTIVE_FIELDS(X)        \
    X(std::string, name, "name", Required)                 \
    X(std::string, instructions, "instructions", Required) \
    X(PromptLines, prompts, "prompts", Required)
KELVO_RECORD_STRUCT(PromptKeyboardInteractive, KELVO_PROMPT_KEYBOARD_INTERACTIVE_FIELDS)

using Prompt = std::variant<PromptHostKey, PromptUsername, PromptPassword, PromptKeyPassphrase,
                            PromptKeyboardInteractive>;
// Entry i names alternative i of Prompt: PromptPassword is index 2, so its object starts with
// "kind":"password". put_tagged checks at compile time that both have 5 entries, but it cannot see
// a wrong order, so reordering the variant alone would put a false tag on otherwise correct
// fields.
inline constexpr std::array<std::string_view, 5> prompt_kind_names{"host_key", "username", "password",
                                                                   "key_passphrase", "keyboard_interactive"};
// Declares put for Prompt ahead of EventPrompt, whose `prompt` field is written through it. An
// alternative without fields leaves the tag alone in the object, as in {"kind":"username"}.
KELVO_PAYLOAD_TAGGED(Prompt)

// ---- LogEntry, tagged by "code"

#define KELVO_LOG_CONNECTING_FIELDS(X)     \
    X(std::string, host, "host", Required) \
    X(std::uint16_t, port, "port", Required)
KELVO_RECORD_STRUCT(LogConnecting, KELVO_LOG_CONNECTING_FIELDS)
#define KELVO_LOG_REACHED_FIELDS(X) X(std::string, address, "address", Required)
KELVO_RECORD_STRUCT(LogReached, KELVO_LOG_REACHED_FIELDS)
// status: "trusted", "new" or "changed".
#define KELVO_LOG_HOST_KEY_FIELDS(X)                     \
    X(std::string, algorithm, "algorithm", Required)     \
    X(std::string, fingerprint, "fingerprint", Required) \
    X(std::string, status, "status", Required)
KELVO_RECORD_STRUCT(LogHostKey, KELVO_LOG_HOST_KEY_FIELDS)
KELVO_RECORD_STRUCT(LogHostKeyAccepted, KELVO_NO_FIELDS)
#define KELVO_LOG_AUTH_OFFERED_FIELDS(X) X(MethodNames, methods, "methods", Required)
KELVO_RECORD_STRUCT(LogAuthOffered, KELVO_LOG_AUTH_OFFERED_FIELDS)
KELVO_RECORD_STRUCT(LogAuthNotRequired, KELVO_NO_FIELDS)
#define KELVO_LOG_AUTH_METHOD_FIELDS(X) X(std::string, method, "method", Required)
KELVO_RECORD_STRUCT(LogAuthUnavailable, KELVO_LOG_AUTH_METHOD_FIELDS)
// detail: the offered key as "name (algorithm)" for publickey, else none.
#define KELVO_LOG_AUTH_TRYING_FIELDS(X)                        \
    X(std::string, method, "method", Required)                 \
    X(std::optional<std::string>, detail, "detail", Defaulted) \
    X(bool, saved, "saved", Required)
KELVO_RECORD_STRUCT(LogAuthTrying, KELVO_LOG_AUTH_TRYING_FIELDS)
KELVO_RECORD_STRUCT(LogAuthAccepted, KELVO_LOG_AUTH_METHOD_FIELDS)
#define KELVO_LOG_AUTH_REJECTED_FIELDS(X)      \
    X(std::string, method, "method", Required) \
    X(bool, partial, "partial", Required)      \
    X(MethodNames, remaining, "remaining", Required)
KELVO_RECORD_STRUCT(LogAuthRejected, KELVO_LOG_AUTH_REJECTED_FIELDS)
#define KELVO_LOG_WAITING_FIELDS(X) X(std::string, what, "what", Required)
KELVO_RECORD_STRUCT(LogWaiting, KELVO_LOG_WAITING_FIELDS)
KELVO_RECORD_STRUCT(LogShellOpening, KELVO_NO_FIELDS)
KELVO_RECORD_STRUCT(LogShellReady, KELVO_NO_FIELDS)

using LogEntry = std::variant<LogConnecting, LogReached, LogHostKey, LogHostKeyAccepted, LogAuthOffered,
                              LogAuthNotRequired, LogAuthUnavailable, LogAuthTrying, LogAuthAccepted,
                              LogAuthRejected, LogWaiting, LogShellOpening, LogShellReady>;
// Thirteen codes in the order of the LogEntry alternatives. The code is what tells
// LogAuthUnavailable (index 6) from LogAuthAccepted (index 8), because both use the same field
// list with a single `method`. Mixing up those two names would give output of the right shape with
// the opposite meaning. A new log record needs its alternative and its code at the same position.
inline constexpr std::array<std::string_view, 13> log_entry_codes{
    "connecting",        "reached",          "host_key",    "host_key_accepted", "auth_offered",
    "auth_not_required", "auth_unavailable", "auth_trying", "auth_accepted",     "auth_rejected",
    "waiting",           "shell_opening",    "shell_ready"};
// The tag key is "code", while the event around it uses "type". A log line therefore nests as
// {"type":"log","entry":{"code":"shell_ready"}}, with each tag in an object of its own.
KELVO_PAYLOAD_TAGGED(LogEntry)

// ---- SessionEvent, tagged by "type"

#define KELVO_EVENT_STAGE_FIELDS(X) X(SessionStage, stage, "stage", Required)
KELVO_RECORD_STRUCT(EventStage, KELVO_EVENT_STAGE_FIELDS)
// id is unique within the session; session_reply quotes it back.
#define KELVO_EVENT_PROMPT_FIELDS(X)     \
    X(std::uint64_t, id, "id", Required) \
    X(Prompt, prompt, "prompt", Required)
KELVO_RECORD_STRUCT(EventPrompt, KELVO_EVENT_PROMPT_FIELDS)
#define KELVO_EVENT_BANNER_FIELDS(X) X(std::string, text, "text", Required)
KELVO_RECORD_STRUCT(EventBanner, KELVO_EVENT_BANNER_FIELDS)
#define KELVO_EVENT_LOG_FIELDS(X) X(LogEntry, entry, "entry", Required)
KELVO_RECORD_STRUCT(EventLog, KELVO_EVENT_LOG_FIELDS)
KELVO_RECORD_STRUCT(EventConnected, KELVO_NO_FIELDS)
#define KELVO_EVENT_KEY_INSTALLED_FIELDS(X) X(bool, already_present, "already_present", Required)
KELVO_RECORD_STRUCT(EventKeyInstalled, KELVO_EVENT_KEY_INSTALLED_FIELDS)
KELVO_RECORD_STRUCT(EventKeyVerified, KELVO_NO_FIELDS)
// key: the label of the keychain key the server had sign through forwarding.
#define KELVO_EVENT_AGENT_USED_FIELDS(X) X(std::string, key, "key", Required)
KELVO_RECORD_STRUCT(EventAgentUsed, KELVO_EVENT_AGENT_USED_FIELDS)
// The channel's last message; all three keys are always written.
#define KELVO_EVENT_CLOSED_FIELDS(X)                                       \
    X(CloseReason, reason, "reason", Required)                             \
    X(std::optional<std::uint32_t>, exit_status, "exit_status", Defaulted) \
    X(std::optional<ErrorBody>, error, "error", Defaulted)
KELVO_RECORD_STRUCT(EventClosed, KELVO_EVENT_CLOSED_FIELDS)

using SessionEvent = std::variant<EventStage, EventPrompt, EventBanner, EventLog, EventConnected,
                                  EventKeyInstalled, EventKeyVerified, EventAgentUsed, EventClosed>;
// Indexed by the SessionEvent alternative, so EventClosed at index 8 gives "closed". The name is
// written under "type" and the event's own fields follow in the same object, so no event may have
// a field with the key "type". EventStage shows the flat layout: "stage" appears once as the tag's
// value and once as a field key.
inline constexpr std::array<std::string_view, 9> session_event_types{
    "stage", "prompt", "banner", "log", "connected", "key_installed", "key_verified", "agent_used", "closed"};
// The outermost of the three writers. It reaches the Prompt and LogEntry writers through the
// `prompt` and `entry` fields, which is why those variants come first: they must be complete types
// before EventPrompt and EventLog can hold them by value.
KELVO_PAYLOAD_TAGGED(SessionEvent)

// The text of one `events` channel message; the event is consumed.
std::string session_event_to_json(SessionEvent event);

// The nested writers, each appending its record to the same text.
void session_stage_to_json(SessionStage stage, std::string& out);
// Appends one object tagged by "kind" and leaves earlier text in `out` alone. Commas and brackets
// between records are the caller's job.
void prompt_to_json(const Prompt& prompt, std::string& out);
// A known key is a plain record, so its object has no tag:
// {"algorithm":"ssh-rsa","fingerprint":"SHA256:k","added_at":7}.
void known_key_to_json(const KnownKey& key, std::string& out);
// Also untagged, because a line's place in the prompt's list is what pairs it with its answer.
void prompt_line_to_json(const PromptLine& line, std::string& out);
// Appends the object tagged by "code" without the {"type":"log"} event around it.
void log_entry_to_json(const LogEntry& entry, std::string& out);
// Appends a bare quoted string such as "lost", not an object, so inside an object the caller must
// write the key first.
void close_reason_entry_to_json(CloseReason reason, std::string& out);

}  // namespace kelvo::payload

// These tables come after the namespace, when every record is declared. Each must name the same
// list macro as its struct, or the codec would walk fields that the struct does not have. The
// quoted kind and type name are descriptive text for the decoder's messages, as "struct variant
// PromptReply::Text" is for prompt replies; the JSON tags come from the name arrays instead. A new
// record with fields needs its entry here before session_event.cpp can write a variant that holds
// it.
KELVO_RECORD_TRAITS(kelvo::payload::KnownKey, "struct", "KnownKey", KELVO_KNOWN_KEY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::PromptLine, "struct", "PromptLine", KELVO_PROMPT_LINE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::PromptHostKey, "struct variant", "Prompt::HostKey",
                    KELVO_PROMPT_HOST_KEY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::PromptUsername, "unit variant", "Prompt::Username", KELVO_NO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::PromptPassword, "struct variant", "Prompt::Password",
                    KELVO_PROMPT_PASSWORD_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::PromptKeyPassphrase, "struct variant", "Prompt::KeyPassphrase",
                    KELVO_PROMPT_KEY_PASSPHRASE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::PromptKeyboardInteractive, "struct variant",
                    "Prompt::KeyboardInteractive", KELVO_PROMPT_KEYBOARD_INTERACTIVE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogConnecting, "struct variant", "LogEntry::Connecting",
                    KELVO_LOG_CONNECTING_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogReached, "struct variant", "LogEntry::Reached",
                    KELVO_LOG_REACHED_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogHostKey, "struct variant", "LogEntry::HostKey",
                    KELVO_LOG_HOST_KEY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogHostKeyAccepted, "unit variant", "LogEntry::HostKeyAccepted",
                    KELVO_NO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogAuthOffered, "struct variant", "LogEntry::AuthOffered",
                    KELVO_LOG_AUTH_OFFERED_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogAuthNotRequired, "unit variant", "LogEntry::AuthNotRequired",
                    KELVO_NO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogAuthUnavailable, "struct variant", "LogEntry::AuthUnavailable",
                    KELVO_LOG_AUTH_METHOD_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogAuthTrying, "struct variant", "LogEntry::AuthTrying",
                    KELVO_LOG_AUTH_TRYING_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogAuthAccepted, "struct variant", "LogEntry::AuthAccepted",
                    KELVO_LOG_AUTH_METHOD_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogAuthRejected, "struct variant", "LogEntry::AuthRejected",
                    KELVO_LOG_AUTH_REJECTED_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogWaiting, "struct variant", "LogEntry::Waiting",
                    KELVO_LOG_WAITING_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogShellOpening, "unit variant", "LogEntry::ShellOpening",
                    KELVO_NO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LogShellReady, "unit variant", "LogEntry::ShellReady", KELVO_NO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventStage, "struct variant", "SessionEvent::Stage",
                    KELVO_EVENT_STAGE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventPrompt, "struct variant", "SessionEvent::Prompt",
                    KELVO_EVENT_PROMPT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventBanner, "struct variant", "SessionEvent::Banner",
                    KELVO_EVENT_BANNER_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventLog, "struct variant", "SessionEvent::Log", KELVO_EVENT_LOG_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventConnected, "unit variant", "SessionEvent::Connected",
                    KELVO_NO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventKeyInstalled, "struct variant", "SessionEvent::KeyInstalled",
                    KELVO_EVENT_KEY_INSTALLED_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventKeyVerified, "unit variant", "SessionEvent::KeyVerified",
                    KELVO_NO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventAgentUsed, "struct variant", "SessionEvent::AgentUsed",
                    KELVO_EVENT_AGENT_USED_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::EventClosed, "struct variant", "SessionEvent::Closed",
                    KELVO_EVENT_CLOSED_FIELDS)
