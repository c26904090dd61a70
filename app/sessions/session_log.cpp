/*
 * Turns a session event into one log line made of a level and a text. log_session_event passes the
 * event to event_line, which picks the level and hands log entries to entry_text and the end of a
 * session to closed_text. The result goes through log_session_line, which adds the session id and
 * the area, so event lines and free-form lines get the same prefix. No state is kept between
 * calls.
 */
#include "app/sessions/session_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <variant>

#include "core/error/log.h"

namespace kelvo::app::sessions {
namespace {

using namespace payload;

// There is one overload per entry type and no generic one, so a new alternative in LogEntry stops
// the build here instead of going unlogged.
std::string entry_text(const LogEntry& entry) {
    struct Visit {
        std::string operator()(const LogConnecting& e) const {
            return fmt::format("connecting to {}:{}", e.host, e.port);
        }
        std::string operator()(const LogReached& e) const { return "reached " + e.address; }
        std::string operator()(const LogHostKey& e) const {
            return fmt::format("host key {} {} ({})", e.algorithm, e.fingerprint, e.status);
        }
        std::string operator()(const LogHostKeyAccepted&) const { return "host key accepted"; }
        std::string operator()(const LogAuthOffered& e) const {
            return fmt::format("server offers {}", fmt::join(e.methods, ", "));
        }
        std::string operator()(const LogAuthNotRequired&) const { return "no authentication required"; }
        std::string operator()(const LogAuthUnavailable& e) const { return e.method + " unavailable"; }
        // The detail is read only when set and brings its own leading space, so no gap is left
        // without it: method "publickey" with detail "work" and `saved` true gives "trying
        // publickey work (saved)", and without the detail "trying publickey (saved)".
        std::string operator()(const LogAuthTrying& e) const {
            return fmt::format("trying {}{} ({})", e.method, e.detail ? " " + *e.detail : "",
                               e.saved ? "saved" : "typed");
        }
        std::string operator()(const LogAuthAccepted& e) const { return "authenticated by " + e.method; }
        std::string operator()(const LogAuthRejected& e) const {
            return fmt::format("{} rejected{}, remaining {}", e.method, e.partial ? " (partial)" : "",
                               fmt::join(e.remaining, ", "));
        }
        std::string operator()(const LogWaiting& e) const { return "waiting for " + e.what; }
        std::string operator()(const LogShellOpening&) const { return "opening the shell"; }
        std::string operator()(const LogShellReady&) const { return "shell opened"; }
    };
    return std::visit(Visit{}, entry);
}

// Appends the reason, then the exit status, then the error, skipping what is absent. The status is
// tested for presence and not for value, so an exit status of 0 is written too.
std::string closed_text(const EventClosed& e) {
    std::string text = fmt::format("closed ({})", close_reason_name(e.reason));
    if (e.exit_status) text += fmt::format(", exit status {}", *e.exit_status);
    // A drop names its cause alone (the server's words, or the code of a
    // time-out); a failure its code and message.
    if (e.error && e.reason == CloseReason::Lost)
        text += ": " + (e.error->detail ? *e.error->detail : std::string(e.error->code));
    else if (e.error)
        text += fmt::format(": {}: {}", e.error->code, e.error->message);
    return text;
}

struct Line {
    LogLevel level;
    std::string text;
};

Line event_line(const SessionEvent& event) {
    struct Visit {
        Line operator()(const EventLog& e) const { return {LogLevel::Info, entry_text(e.entry)}; }
        Line operator()(const EventClosed& e) const { return {LogLevel::Info, closed_text(e)}; }
        Line operator()(const EventStage& e) const {
            return {LogLevel::Debug, fmt::format("stage {}", session_stage_name(e.stage))};
        }
        // The name is looked up by the variant's index, so prompt_kind_names must follow the order
        // of the prompt alternatives and have an entry for each; reordering one side alone would
        // log the wrong kind.
        Line operator()(const EventPrompt& e) const {
            return {LogLevel::Debug, fmt::format("asking the user: {}", prompt_kind_names[e.prompt.index()])};
        }
        Line operator()(const EventBanner& e) const {
            return {LogLevel::Debug, fmt::format("banner of {} bytes", e.text.size())};
        }
        Line operator()(const EventConnected&) const { return {LogLevel::Debug, "connected"}; }
        Line operator()(const EventKeyInstalled& e) const {
            return {LogLevel::Debug, e.already_present ? "key already installed" : "key installed"};
        }
        Line operator()(const EventKeyVerified&) const { return {LogLevel::Debug, "key verified"}; }
        Line operator()(const EventAgentUsed& e) const {
            return {LogLevel::Debug, "forwarded agent signed with " + e.key};
        }
    };
    return std::visit(Visit{}, event);
}

}  // namespace

void log_session_event(std::uint64_t session, const SessionEvent& event) {
    const Line line = event_line(event);
    log_session_line(session, line.level, line.text);
}

// The text is copied into the formatted line, so the caller's view needs to last only for this
// call.
void log_session_line(std::uint64_t session, LogLevel level, std::string_view text) {
    log_write(level, "ssh", fmt::format("session {}: {}", session, text));
}

}  // namespace kelvo::app::sessions
