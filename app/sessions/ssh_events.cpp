#include "app/sessions/ssh_events.h"

#include <utility>
#include <variant>

namespace kelvo::app::sessions {

payload::SessionStage session_stage_of(ssh::SessionStage stage) {
    switch (stage) {
        case ssh::SessionStage::Connecting:
            return payload::SessionStage::Connecting;
        case ssh::SessionStage::Handshake:
            return payload::SessionStage::Handshake;
        case ssh::SessionStage::Authenticating:
            return payload::SessionStage::Authenticating;
        case ssh::SessionStage::InstallingKey:
            return payload::SessionStage::InstallingKey;
        case ssh::SessionStage::VerifyingKey:
            return payload::SessionStage::VerifyingKey;
    }
    return payload::SessionStage::Connecting;
}

namespace {

struct LogOf {
    payload::LogEntry operator()(ssh::LogConnecting& e) const {
        payload::LogConnecting out;
        out.host = std::move(e.host);
        out.port = e.port;
        return out;
    }
    payload::LogEntry operator()(ssh::LogReached& e) const {
        payload::LogReached out;
        out.address = std::move(e.address);
        return out;
    }
    payload::LogEntry operator()(ssh::LogHostKey& e) const {
        payload::LogHostKey out;
        out.algorithm = std::move(e.algorithm);
        out.fingerprint = std::move(e.fingerprint);
        out.status = std::move(e.status);
        return out;
    }
    payload::LogEntry operator()(ssh::LogHostKeyAccepted&) const { return payload::LogHostKeyAccepted{}; }
    payload::LogEntry operator()(ssh::LogWaiting& e) const {
        payload::LogWaiting out;
        out.what = std::move(e.what);
        return out;
    }
    payload::LogEntry operator()(ssh::LogAuthOffered& e) const {
        payload::LogAuthOffered out;
        out.methods = std::move(e.methods);
        return out;
    }
    payload::LogEntry operator()(ssh::LogAuthNotRequired&) const { return payload::LogAuthNotRequired{}; }
    payload::LogEntry operator()(ssh::LogAuthUnavailable& e) const {
        payload::LogAuthUnavailable out;
        out.method = std::move(e.method);
        return out;
    }
    payload::LogEntry operator()(ssh::LogAuthTrying& e) const {
        payload::LogAuthTrying out;
        out.method = std::move(e.method);
        out.detail = std::move(e.detail);
        out.saved = e.saved;
        return out;
    }
    payload::LogEntry operator()(ssh::LogAuthAccepted& e) const {
        payload::LogAuthAccepted out;
        out.method = std::move(e.method);
        return out;
    }
    payload::LogEntry operator()(ssh::LogAuthRejected& e) const {
        payload::LogAuthRejected out;
        out.method = std::move(e.method);
        out.partial = e.partial;
        out.remaining = std::move(e.remaining);
        return out;
    }
};

struct PromptOf {
    payload::Prompt operator()(ssh::PromptHostKey& p) const {
        payload::PromptHostKey out;
        out.host = std::move(p.host);
        out.port = p.port;
        out.algorithm = std::move(p.algorithm);
        out.fingerprint = std::move(p.fingerprint);
        for (auto& known : p.known) {
            payload::KnownKey key;
            key.algorithm = std::move(known.algorithm);
            key.fingerprint = std::move(known.fingerprint);
            key.added_at = known.added_at;
            out.known.push_back(std::move(key));
        }
        return out;
    }
    payload::Prompt operator()(ssh::PromptUsername&) const { return payload::PromptUsername{}; }
    payload::Prompt operator()(ssh::PromptPassword& p) const {
        payload::PromptPassword out;
        out.username = std::move(p.username);
        out.attempt = p.attempt;
        return out;
    }
    payload::Prompt operator()(ssh::PromptKeyPassphrase& p) const {
        payload::PromptKeyPassphrase out;
        out.key_label = std::move(p.key_label);
        out.attempt = p.attempt;
        return out;
    }
    payload::Prompt operator()(ssh::PromptKeyboardInteractive& p) const {
        payload::PromptKeyboardInteractive out;
        out.name = std::move(p.name);
        out.instructions = std::move(p.instructions);
        for (auto& line : p.prompts) {
            payload::PromptLine l;
            l.prompt = std::move(line.prompt);
            l.echo = line.echo;
            out.prompts.push_back(std::move(l));
        }
        return out;
    }
};

}  // namespace

payload::LogEntry log_entry_of(ssh::LogEntry entry) {
    return std::visit(LogOf{}, entry);
}
payload::Prompt prompt_of(ssh::Prompt prompt) {
    return std::visit(PromptOf{}, prompt);
}

void SessionEventsAdapter::stage(ssh::SessionStage stage) {
    payload::EventStage event;
    event.stage = session_stage_of(stage);
    messages_.event(std::move(event));
}

void SessionEventsAdapter::log(ssh::LogEntry entry) {
    payload::EventLog event;
    event.entry = log_entry_of(std::move(entry));
    messages_.event(std::move(event));
}

void SessionEventsAdapter::prompt(std::uint64_t id, ssh::Prompt prompt) {
    payload::EventPrompt event;
    event.id = id;
    event.prompt = prompt_of(std::move(prompt));
    messages_.event(std::move(event));
}

void SessionEventsAdapter::banner(std::string text) {
    payload::EventBanner event;
    event.text = std::move(text);
    messages_.event(std::move(event));
}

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
