// Throughput of a local port forward: 1 GiB from a local client through the
// forward to a loopback sink, against OpenSSH's `ssh -L` on the same server
// and cipher, in one run. Needs root (the server fixture); prints the ratio
// ours / ssh (goal: at least 0.9).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/forward/forward.h"
#include "core/ssh/known_hosts_store.h"
#include "core/ssh/session_context.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"

namespace {

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t stream_bytes = 1ull << 30;
constexpr std::string_view cipher = "chacha20-poly1305@openssh.com";

// Accepts every host key question; nothing else is asked with a key login.
class Accepting final : public ssh::ConnectionEvents {
public:
    std::weak_ptr<ssh::SessionShared> shared;
    void stage(ssh::SessionStage) override {}
    void log(ssh::LogEntry) override {}
    void prompt(std::uint64_t id, ssh::Prompt) override {
        if (auto s = shared.lock()) (void)ssh::session_answer_prompt(*s, id, ssh::ReplyAccept{});
    }
    void banner(std::string) override {}
    void remember(ssh::RememberedSecret) override {}
};

int listen_any() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

int connect_local(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one connection to its end and counts the bytes.
std::uint64_t sink_one(int listener) {
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, 30000) <= 0) return 0;
    int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(256 * 1024);
    std::uint64_t got = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return got;
}

// Streams the bytes through the local port and gives MB/s, or 0 on a fault.
double stream_through(std::uint16_t port, int sink) {
    std::uint64_t received = 0;
    std::thread reader([&] { received = sink_one(sink); });
    const auto start = Clock::now();
    int fd = connect_local(port);
    if (fd >= 0) {
        std::vector<char> chunk(256 * 1024, 'k');
        std::uint64_t sent = 0;
        while (sent < stream_bytes) {
            ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::uint64_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    }
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (fd >= 0) ::close(fd);
    if (received < stream_bytes) return 0;
    return static_cast<double>(received) / 1e6 / seconds;
}

}  // namespace

int main() {
    if (auto reason = kelvo::testing::SshdHarness::unavailable_reason()) {
        fmt::print("forward: skipped ({})\n", *reason);
        return 0;
    }
    kelvo::testing::SshdOptions options;
    options.settings.push_back(fmt::format("Ciphers {}", cipher));
    auto sshd = kelvo::testing::SshdHarness::start(options);
    if (!sshd) {
        fmt::print("forward: the server did not start: {}\n", error_message(sshd.error()));
        return 1;
    }
    kelvo::testing::TempDir dir{"kelvo-forward-bench"};
    auto hosts = std::make_shared<known_hosts::SharedKnownHosts>();
    hosts->store.path = dir / "known_hosts.json";
    ssh::SharedKnownHostsStore store{hosts};
    auto events = std::make_shared<Accepting>();
    ssh::SessionContext context{events, std::make_shared<ssh::SessionShared>(), true};
    events->shared = context.shared;
    auto connection = ssh::ssh_connect("127.0.0.1", (*sshd)->port(), store, context);
    if (!connection) {
        fmt::print("forward: connect failed: {}\n", error_message(connection.error()));
        return 1;
    }
    std::ifstream key_file((*sshd)->client_key_path());
    std::stringstream key_text;
    key_text << key_file.rdbuf();
    ssh::ConnectKey key{model::Uuid{}, "k", key_text.str(), std::nullopt};
    if (auto user = ssh::ssh_authenticate(**connection, {(*sshd)->key_user(), std::nullopt, key}, context); !user) {
        fmt::print("forward: login failed: {}\n", error_message(user.error()));
        return 1;
    }

    int sink = listen_any();
    const auto sink_port = port_of(sink);
    std::shared_ptr<ssh::Connection> live = *connection;
    auto forward = ssh::forward::forward_listen(
        [live]() -> Result<std::shared_ptr<ssh::Connection>> { return live; },
        ssh::forward::ForwardTarget{0, "127.0.0.1", sink_port});
    if (!forward) {
        fmt::print("forward: start failed: {}\n", error_message(forward.error()));
        return 1;
    }
    const double ours = stream_through(forward->local_port, sink);

    // OpenSSH's client on a port of its own, to the same sink.
    int spare = listen_any();
    const auto ssh_port = port_of(spare);
    ::close(spare);
    const std::string key_path = (*sshd)->client_key_path().string();
    const std::string listen_rule = fmt::format("127.0.0.1:{}:127.0.0.1:{}", ssh_port, sink_port);
    const std::string port_text = std::to_string((*sshd)->port());
    const std::string cipher_text(cipher);
    const std::string login = (*sshd)->key_user() + "@127.0.0.1";
    pid_t client = ::fork();
    if (client == 0) {
        ::execlp("ssh", "ssh", "-N", "-q", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                 "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "-c", cipher_text.c_str(), "-i",
                 key_path.c_str(), "-p", port_text.c_str(), "-L", listen_rule.c_str(), login.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        int fd = connect_local(ssh_port);
        if (fd >= 0) {
            listening = true;
            // The probe connection reaches the sink too: drain it.
            ::close(fd);
            sink_one(sink);
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    const double theirs = listening ? stream_through(ssh_port, sink) : 0;
    ::kill(client, SIGTERM);
    ::waitpid(client, nullptr, 0);
    ::close(sink);

    fmt::print("forward 1 GiB to a loopback sink ({}): ours {:.0f} MB/s, ssh -L {:.0f} MB/s, ratio {:.2f} (goal >= 0.9)\n",
               cipher, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    return ours > 0 && theirs > 0 ? 0 : 1;
}
