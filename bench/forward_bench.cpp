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

#include "bench/ssh_bench.h"
#include "core/ssh/forward/forward.h"

namespace {

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t stream_bytes = 1ull << 30;
using bench::cipher;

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
    int status = 0;
    auto sshd = bench::bench_sshd("forward", status);
    if (!sshd) return status;
    auto session = bench::bench_login(*sshd);
    if (!session.connection) {
        fmt::print("forward: {}\n", session.error);
        return 1;
    }

    int sink = listen_any();
    const auto sink_port = port_of(sink);
    std::shared_ptr<ssh::Connection> live = session.connection;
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
    const std::string key_path = sshd->client_key_path().string();
    const std::string listen_rule = fmt::format("127.0.0.1:{}:127.0.0.1:{}", ssh_port, sink_port);
    const std::string port_text = std::to_string(sshd->port());
    const std::string cipher_text(cipher);
    const std::string login = sshd->key_user() + "@127.0.0.1";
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
