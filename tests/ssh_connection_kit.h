#pragma once
// Shared pieces of the connection tests: an event recorder that answers
// prompts from a script, a known-hosts file of the test's own, logged-in
// connections and key files made with ssh-keygen.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/events.h"
#include "core/ssh/known_hosts_store.h"
#include "core/ssh/session_context.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::ssh::testing {

// Records every event as one line of text and answers each prompt with what
// the script returns for it (Cancel when the script is empty).
class Recorder final : public ConnectionEvents {
  public:
    using Script = std::function<PromptReply(const Prompt&)>;

    static std::pair<std::shared_ptr<Recorder>, SessionContext> make(Script script = {}) {
        auto recorder = std::make_shared<Recorder>();
        recorder->script_ = std::move(script);
        SessionContext context{recorder, std::make_shared<SessionShared>(), true};
        recorder->shared_ = context.shared;
        return {recorder, context};
    }

    void stage(SessionStage value) override { add(fmt::format("stage {}", session_stage_name(value))); }
    void log(LogEntry entry) override { add(describe(entry)); }
    void prompt(std::uint64_t id, Prompt prompt) override {
        {
            std::lock_guard lock(mutex_);
            prompts_.push_back(prompt);
        }
        add(fmt::format("prompt {} {}", id, prompt_waiting_what(prompt)));
        PromptReply reply = script_ ? script_(prompt) : PromptReply{PromptCancel{}};
        // The slot is registered before this event, so answering here is safe.
        EXPECT_TRUE(session_answer_prompt(*shared_.lock(), id, std::move(reply)).has_value());
    }
    void banner(std::string text) override { add("banner " + text); }
    void remember(RememberedSecret secret) override {
        std::lock_guard lock(mutex_);
        secrets_.push_back(std::move(secret));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<Prompt> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }
    std::vector<RememberedSecret> secrets() const {
        std::lock_guard lock(mutex_);
        return secrets_;
    }
    bool has_line(std::string_view needle) const {
        for (const auto& line : lines())
            if (line == needle) return true;
        return false;
    }

    static std::string describe(const LogEntry& entry) {
        struct Visit {
            std::string join(const std::vector<std::string>& names) const {
                return fmt::format("[{}]", fmt::join(names, ","));
            }
            std::string operator()(const LogConnecting& e) const {
                return fmt::format("log connecting {}:{}", e.host, e.port);
            }
            std::string operator()(const LogReached& e) const { return "log reached " + e.address; }
            std::string operator()(const LogHostKey& e) const {
                return fmt::format("log host_key {} {}", e.status, e.algorithm);
            }
            std::string operator()(const LogHostKeyAccepted&) const { return "log host_key_accepted"; }
            std::string operator()(const LogWaiting& e) const { return "log waiting " + e.what; }
            std::string operator()(const LogAuthOffered& e) const {
                return "log auth_offered " + join(e.methods);
            }
            std::string operator()(const LogAuthNotRequired&) const { return "log auth_not_required"; }
            std::string operator()(const LogAuthUnavailable& e) const {
                return "log auth_unavailable " + e.method;
            }
            std::string operator()(const LogAuthTrying& e) const {
                return fmt::format("log auth_trying {} {} {}", e.method, e.detail.value_or("-"),
                                   e.saved ? "saved" : "typed");
            }
            std::string operator()(const LogAuthAccepted& e) const { return "log auth_accepted " + e.method; }
            std::string operator()(const payload::LogShellOpening&) const { return "log shell_opening"; }
            std::string operator()(const payload::LogShellReady&) const { return "log shell_ready"; }
            std::string operator()(const LogAuthRejected& e) const {
                return fmt::format("log auth_rejected {} {} {}", e.method, e.partial ? "partial" : "full",
                                   join(e.remaining));
            }
        };
        return std::visit(Visit{}, entry);
    }

  private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<Prompt> prompts_;
    std::vector<RememberedSecret> secrets_;
    Script script_;
    std::weak_ptr<SessionShared> shared_;
};

using kelvo::testing::read_text_file;

// Makes a key pair with ssh-keygen; returns the private key path.
inline std::filesystem::path make_key(const kelvo::testing::TempDir& dir, std::string_view name,
                                      std::string_view type, std::string_view passphrase = "",
                                      std::string_view extra = "") {
    auto path = dir / name;
    std::string bits = type == "ecdsa" ? " -b 256" : type == "rsa" ? " -b 2048" : "";
    std::string command =
        fmt::format("ssh-keygen -q -t {}{} {} -N '{}' -C kelvo-test -f '{}' >/dev/null 2>&1", type, bits,
                    extra, passphrase, path.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

// A known-hosts store in a file of its own, as the application holds it.
// Fixtures take it as a base so `store` reads as their own member.
struct KnownHostsFile {
    kelvo::testing::TempDir dir{"kelvo-known"};
    std::shared_ptr<known_hosts::SharedKnownHosts> shared = [this] {
        auto s = std::make_shared<known_hosts::SharedKnownHosts>();
        s->store.path = dir / "known_hosts.json";
        return s;
    }();
    SharedKnownHostsStore store{shared};
};

// The harness's key user with its key of the given type.
inline ConnectCredentials key_user_credentials(
    kelvo::testing::SshdHarness& sshd,
    kelvo::testing::SshKeyType type = kelvo::testing::SshKeyType::Ed25519) {
    return {sshd.key_user(), std::nullopt,
            ConnectKey{model::Uuid{}, "k", read_text_file(sshd.client_key_path(type)), std::nullopt}};
}

// A connection to 127.0.0.1:port that trusted the server's key and logged in;
// null (with a test failure) when either step failed.
inline std::shared_ptr<Connection> connect_and_login(std::uint16_t port, HostKeyStore& store,
                                                     const ConnectCredentials& credentials,
                                                     ConnectOptions options = {}) {
    auto [recorder, context] = Recorder::make([](const Prompt&) -> PromptReply { return PromptAccept{}; });
    auto made = ssh_connect("127.0.0.1", port, store, context, options);
    EXPECT_TRUE(made.has_value()) << error_message(made.error());
    if (!made) return nullptr;
    auto user = ssh_authenticate(**made, credentials, context);
    EXPECT_TRUE(user.has_value()) << error_message(user.error());
    return user ? *made : nullptr;
}

}  // namespace kelvo::ssh::testing
