#include "app/sessions/session_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <variant>

#include "core/error/log.h"

namespace kelvo::app::sessions {
namespace {

using namespace payload;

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

std::string closed_text(const EventClosed& e) {
    std::string text = fmt::format("closed ({})", close_reason_name(e.reason));
    if (e.exit_status) text += fmt::format(", exit status {}", *e.exit_status);
    if (e.error) text += fmt::format(": {}: {}", e.error->code, e.error->message);
    return text;
}

}  // namespace

void log_session_event(const SessionEvent& event) {
    struct Visit {
        void operator()(const EventLog& e) const { log_write(LogLevel::Info, "ssh", entry_text(e.entry)); }
        void operator()(const EventClosed& e) const { log_write(LogLevel::Info, "ssh", closed_text(e)); }
        void operator()(const EventStage& e) const {
            log_write(LogLevel::Debug, "ssh", fmt::format("stage {}", session_stage_name(e.stage)));
        }
        void operator()(const EventPrompt& e) const {
            log_write(LogLevel::Debug, "ssh",
                      fmt::format("asking the user: {}", prompt_kind_names[e.prompt.index()]));
        }
        void operator()(const EventBanner& e) const {
            log_write(LogLevel::Debug, "ssh", fmt::format("banner of {} bytes", e.text.size()));
        }
        void operator()(const EventConnected&) const { log_write(LogLevel::Debug, "ssh", "connected"); }
        void operator()(const EventKeyInstalled& e) const {
            log_write(LogLevel::Debug, "ssh", e.already_present ? "key already installed" : "key installed");
        }
        void operator()(const EventKeyVerified&) const { log_write(LogLevel::Debug, "ssh", "key verified"); }
        void operator()(const EventAgentUsed& e) const {
            log_write(LogLevel::Debug, "ssh", "forwarded agent signed with " + e.key);
        }
    };
    std::visit(Visit{}, event);
}

}  // namespace kelvo::app::sessions
