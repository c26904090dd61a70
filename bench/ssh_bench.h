#pragma once
// What the SSH benchmarks share: the harness server with the cipher both
// clients use, a logged-in connection of its key user, and CPU time.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "core/ssh/session_context.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"

namespace kelvo::bench {

inline constexpr std::string_view cipher = "chacha20-poly1305@openssh.com";

// The harness server speaking only `ciphers` (`cipher` unless a benchmark
// asks for another); null once the reason is printed, with `status` 0 when
// this machine cannot run it and 1 when it failed.
inline std::unique_ptr<testing::SshdHarness> bench_sshd(std::string_view name, int& status,
                                                        std::string_view ciphers = cipher) {
    if (auto reason = testing::SshdHarness::unavailable_reason()) {
        fmt::print("{}: skipped ({})\n", name, *reason);
        status = 0;
        return nullptr;
    }
    testing::SshdOptions options;
    options.settings.push_back(fmt::format("Ciphers {}", ciphers));
    auto sshd = testing::SshdHarness::start(options);
    if (!sshd) {
        fmt::print("{}: the server did not start: {}\n", name, error_message(sshd.error()));
        status = 1;
        return nullptr;
    }
    return std::move(*sshd);
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a peer program (found on PATH) with its input and output, and its errors
// too when `quiet`, on /dev/null; true when it exits 0.
inline bool run_peer(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        if (quiet) ::dup2(null_fd, STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double cpu_seconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double own_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpu_seconds(usage);
}

// A connection of the key user that trusted the server's key, with its own
// known-hosts file; `error` says what failed when there is none.
struct BenchLogin {
    std::shared_ptr<ssh::Connection> connection;
    std::string error;
};

inline BenchLogin bench_login(const testing::SshdHarness& sshd) {
    struct Accepting final : ssh::ConnectionEvents {
        std::weak_ptr<ssh::SessionShared> shared;
        void stage(ssh::SessionStage) override {}
        void log(ssh::LogEntry) override {}
        void prompt(std::uint64_t id, ssh::Prompt) override {
            if (auto s = shared.lock()) (void)ssh::session_answer_prompt(*s, id, ssh::PromptAccept{});
        }
        void banner(std::string) override {}
        void remember(ssh::RememberedSecret) override {}
    };
    testing::TempDir dir{"kelvo-bench-known"};
    auto hosts = std::make_shared<known_hosts::SharedKnownHosts>();
    hosts->store.path = dir / "known_hosts.json";
    ssh::SharedKnownHostsStore store{hosts};
    auto events = std::make_shared<Accepting>();
    ssh::SessionContext context{events, std::make_shared<ssh::SessionShared>(), true};
    events->shared = context.shared;
    auto connection = ssh::ssh_connect("127.0.0.1", sshd.port(), store, context);
    if (!connection) return {nullptr, "connect failed: " + error_message(connection.error())};
    ssh::ConnectKey key{model::Uuid{}, "k", read_text(sshd.client_key_path()), std::nullopt};
    if (auto user = ssh::ssh_authenticate(**connection, {sshd.key_user(), std::nullopt, key}, context); !user)
        return {nullptr, "login failed: " + error_message(user.error())};
    return {*connection, {}};
}

}  // namespace kelvo::bench
