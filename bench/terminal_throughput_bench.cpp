// Terminal output throughput: `cat` of a 256 MiB file in an SSH session on a
// pseudo-terminal, counted at the output channel of the tab, which
// acknowledges every message at once; against OpenSSH's `ssh -tt host cat
// file > /dev/null` on the same server and cipher, in one run. Both times run
// from the start of the connection to the end of the command. The two
// alternate, ours first, for KELVO_BENCH_ROUNDS (or BENCH_ROUNDS) rounds,
// default 5, so that a busy machine weighs on both alike. Needs root (the
// server fixture); prints every round and the medians of the rate ratio
// ours / ssh (goal: at least 1.2) and of the ratio of the client CPU seconds
// (goal: at most 1.0), and checks the byte counts on both sides. With
// KELVO_BENCH_CHANNEL set each round first reads the same output from a bare
// channel of a connection, to tell the session's own share of the time from
// the connection's.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio.hpp>

#include "app/sessions/session_message.h"
#include "app/sessions/session_pump.h"
#include "app/sessions/ssh_session.h"
#include "app/sessions/terminal_channels.h"
#include "bench/figures.h"
#include "bench/ssh_bench.h"
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/session_context.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"

namespace {

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::uint64_t file_bytes = bench::sized<std::uint64_t>(256ull << 20, 4ull << 20);
using bench::cipher;
using bench::cpu_seconds;
using bench::own_cpu_seconds;
using bench::read_text;
constexpr std::uint32_t output_channel = 2;

// The tab's two channels: counts the output and acknowledges it at once,
// answers the host-key question, and tells when the session closed.
class Tab final : public app::shell::ChannelSink {
  public:
    std::shared_ptr<app::sessions::TerminalBackend> terminal;
    std::shared_ptr<ssh::SessionShared> shared;

    void channel_send(std::uint32_t, std::string json_text) override {
        if (json_text.find(R"("type":"prompt")") != std::string::npos) {
            (void)ssh::session_answer_prompt(*shared, 1, ssh::PromptAccept{});
            return;
        }
        std::lock_guard lock(mutex_);
        if (json_text.find(R"("type":"connected")") != std::string::npos) connected_ = true;
        if (json_text.find(R"("type":"closed")") != std::string::npos) {
            closed_ = true;
            closed_text_ = json_text;
        }
        changed_.notify_all();
    }
    void channel_send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) override {
        if (id != output_channel) return;
        received_ += bytes.size();
        terminal->ack(bytes.size());
    }

    bool wait_connected(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return connected_ || closed_; }) && connected_;
    }
    bool wait_closed(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_; });
    }
    std::uint64_t received() const { return received_.load(); }
    std::string closed_text() {
        std::lock_guard lock(mutex_);
        return closed_text_;
    }

  private:
    std::atomic<std::uint64_t> received_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool closed_ = false;
    std::string closed_text_;
};

struct Run {
    double seconds = 0;
    double connect_seconds = 0;  // to the shell, where we can tell
    double cpu = 0;
    std::uint64_t bytes = 0;
};

std::optional<Run> run_ours(const kelvo::testing::SshdHarness& sshd, const std::string& file) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });

    app::state::SessionPlan plan;
    plan.credentials.host.address = "127.0.0.1";
    plan.credentials.host.port = sshd.port();
    plan.credentials.username = sshd.key_user();
    model::SshKey key;
    key.label = "bench";
    key.private_key = read_text(sshd.client_key_path());
    plan.credentials.key = key;
    kelvo::testing::TempDir dir{"kelvo-terminal-bench"};
    auto hosts = std::make_shared<known_hosts::SharedKnownHosts>();
    hosts->store.path = dir / "known_hosts.json";

    auto tab = std::make_shared<Tab>();
    auto channel = app::sessions::message_channel(1);
    const double cpu_start = own_cpu_seconds();
    const auto start = Clock::now();
    auto started = app::sessions::session_start(std::move(plan), 200, 50, hosts, std::move(channel.sender));
    tab->terminal = started.terminal;
    tab->shared = started.shared;
    app::sessions::session_pump(
        io.get_executor(), std::move(channel.receiver),
        app::sessions::TerminalChannels{app::shell::Channel(tab, 1), app::shell::Channel(tab, 2)}, {});
    std::optional<Run> result;
    if (tab->wait_connected(30s)) {
        const double connect_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The shell gives way to cat, so the session ends with the file.
        (void)tab->terminal->write(fmt::format("exec cat {}\r", file));
        if (tab->wait_closed(300s)) {
            result = Run{std::chrono::duration<double>(Clock::now() - start).count(), connect_seconds,
                         own_cpu_seconds() - cpu_start, tab->received()};
        }
    }
    if (!result) fmt::print("terminal: our session did not finish: {}\n", tab->closed_text());
    tab->terminal->close();
    work.reset();
    io.stop();
    runner.join();
    return result;
}

std::optional<Run> run_ssh(const kelvo::testing::SshdHarness& sshd, const std::string& file) {
    const std::string key_path = sshd.client_key_path().string();
    const std::string port_text = std::to_string(sshd.port());
    const std::string cipher_text(cipher);
    const std::string login = sshd.key_user() + "@127.0.0.1";
    const std::string command = "cat " + file;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const auto start = Clock::now();
    pid_t client = ::fork();
    if (client == 0) {
        // Nothing to type; the output goes to the counting pipe.
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execlp("ssh", "ssh", "-tt", "-q", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                 "UserKnownHostsFile=/dev/null", "-c", cipher_text.c_str(), "-i", key_path.c_str(), "-p",
                 port_text.c_str(), login.c_str(), command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Counted in this process, so the reading costs ssh nothing of its CPU.
    std::uint64_t bytes = 0;
    std::thread counter([&] {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            ssize_t n = ::read(out[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes += static_cast<std::uint64_t>(n);
        }
    });
    int status = 0;
    rusage usage{};
    const bool waited = ::wait4(client, &status, 0, &usage) == client;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    counter.join();
    ::close(out[0]);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print("terminal: ssh failed (status {})\n", status);
        return std::nullopt;
    }
    return Run{seconds, 0, cpu_seconds(usage), bytes};
}

// The connection's channel alone, read straight from its inbox: tells the
// session's own share of the time from the connection's.
std::optional<Run> run_channel(const kelvo::testing::SshdHarness& sshd, const std::string& file) {
    const double cpu_start = own_cpu_seconds();
    const auto start = Clock::now();
    auto login = bench::bench_login(sshd);
    if (!login.connection) return std::nullopt;
    auto& connection = login.connection;
    auto channel = connection->open_session_channel();
    if (!channel || !(*channel)->request_pty("xterm-256color", 200, 50)) return std::nullopt;
    if ((*channel)->request_exec("cat " + file) != ssh::Channel::RequestOutcome::Sent) return std::nullopt;
    std::uint64_t bytes = 0;
    for (;;) {
        auto next = (*channel)->inbox().next(Clock::now() + 60s);
        if (!next.message || next.message->kind == ssh::ChannelMessage::Kind::Close) break;
        bytes += next.message->bytes.size();
    }
    Run run{std::chrono::duration<double>(Clock::now() - start).count(), 0, own_cpu_seconds() - cpu_start,
            bytes};
    connection->disconnect();
    return run;
}

}  // namespace

int main() {
    int status = 0;
    auto sshd = bench::bench_sshd("terminal", status);
    if (!sshd) return status;
    // Random bytes without line feeds, so the terminal passes them unchanged
    // and the count at the tab is the file's size.
    kelvo::testing::TempDir dir{"kelvo-terminal-file"};
    ::chmod(dir.path().c_str(), 0755);
    const std::string file = (dir / "output.bin").string();
    const std::string make =
        fmt::format("head -c {} /dev/urandom | tr -d '\\n' | head -c {} > {} && chmod 644 {}",
                    file_bytes + file_bytes / 64, file_bytes, file, file);
    if (std::system(make.c_str()) != 0 || std::filesystem::file_size(file) != file_bytes) {
        fmt::print("terminal: could not write the test file\n");
        return 1;
    }

    constexpr double rate_goal = 1.2;
    constexpr double cpu_goal = 1.0;
    // Beside the file the tab gets only the prompt and the typed line.
    constexpr std::uint64_t prompt_room = 4096;
    const bool bare_channel = std::getenv("KELVO_BENCH_CHANNEL") != nullptr;
    const int rounds = bench::rounds(5);
    std::vector<double> our_rates, their_rates, rate_ratios, our_cpus, their_cpus, cpu_ratios;
    for (int round = 1; round <= rounds; ++round) {
        if (bare_channel) {
            if (auto channel = run_channel(*sshd, file))
                fmt::print("round {}: channel alone {:.0f} MB/s ({} bytes, {:.2f} s, {:.2f} CPU s)\n", round,
                           static_cast<double>(file_bytes) / 1e6 / channel->seconds, channel->bytes,
                           channel->seconds, channel->cpu);
        }
        auto ours = run_ours(*sshd, file);
        auto theirs = run_ssh(*sshd, file);
        if (!ours || !theirs) return 1;
        if (ours->bytes < file_bytes || ours->bytes > file_bytes + prompt_room) {
            fmt::print("terminal: our tab got {} bytes for a file of {}\n", ours->bytes, file_bytes);
            return 1;
        }
        if (theirs->bytes != file_bytes) {
            fmt::print("terminal: ssh wrote {} bytes for a file of {}\n", theirs->bytes, file_bytes);
            return 1;
        }
        // The tab also gets the prompt and the echoed command line: rates are
        // of the file alone.
        const double our_rate = static_cast<double>(file_bytes) / 1e6 / ours->seconds;
        const double their_rate = static_cast<double>(file_bytes) / 1e6 / theirs->seconds;
        our_rates.push_back(our_rate);
        their_rates.push_back(their_rate);
        rate_ratios.push_back(our_rate / their_rate);
        our_cpus.push_back(ours->cpu);
        their_cpus.push_back(theirs->cpu);
        cpu_ratios.push_back(theirs->cpu > 0 ? ours->cpu / theirs->cpu : 0.0);
        fmt::print(
            "round {}: ours {:.0f} MB/s ({:.2f} s of which {:.2f} s connecting, {:.2f} CPU s), ssh -tt "
            "{:.0f} MB/s ({:.2f} s, {:.2f} CPU s); rate ratio {:.2f}, CPU ratio {:.2f}\n",
            round, our_rate, ours->seconds, ours->connect_seconds, ours->cpu, their_rate, theirs->seconds,
            theirs->cpu, rate_ratios.back(), cpu_ratios.back());
        std::fflush(stdout);
    }
    fmt::print(
        "terminal cat of {} MiB on a pty ({}), {} rounds alternated, medians: ours {:.0f} MB/s, {:.2f} CPU "
        "s; "
        "ssh -tt {:.0f} MB/s, {:.2f} CPU s; rate ratio {:.2f} (ours / ssh's, goal >= {:.1f}), "
        "CPU ratio {:.2f} (ours / ssh's, goal <= {:.1f}); rate ratios {}; CPU ratios {}\n",
        file_bytes >> 20, cipher, rounds, bench::median(our_rates), bench::median(our_cpus),
        bench::median(their_rates), bench::median(their_cpus), bench::median(rate_ratios), rate_goal,
        bench::median(cpu_ratios), cpu_goal, bench::listed(rate_ratios, 2), bench::listed(cpu_ratios, 2));
    return 0;
}
