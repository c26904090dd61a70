// Throughput of a local port forward: 1 GiB from a local client through the
// forward to a loopback sink, against OpenSSH's `ssh -L` on the same server
// and cipher, in one run: three rounds that alternate which side goes first,
// each stream's content checked at the sink. Needs root (the server fixture);
// prints each round and the ratio ours / ssh over all rounds (goal: at least
// 0.9).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/figures.h"
#include "bench/ssh_bench.h"
#include "core/ssh/forward/forward.h"
#include "tests/loopback.h"

namespace {

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::uint64_t stream_bytes = bench::sized<std::uint64_t>(1ull << 30, 8ull << 20);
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

using kelvo::testing::connect_local;
using kelvo::testing::port_of;

// The stream's bytes: a period that is no multiple of any buffer size, so
// that a piece lost, doubled or moved shows in the content and not only in
// the count. Twice the period, so any window of up to one period is one
// contiguous run.
constexpr std::size_t period = (1u << 20) + 7;

const std::vector<char>& stream_pattern() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(2 * period);
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < period; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[i] = b[i + period] = static_cast<char>(x);
        }
        return b;
    }();
    return bytes;
}

struct Sunk {
    std::uint64_t bytes = 0;
    // Offset of the first byte that differs from the stream, if any.
    std::optional<std::uint64_t> differs_at;
};

// Reads one connection to its end, counting and checking the bytes.
Sunk sink_one(int listener) {
    Sunk sunk;
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, 30000) <= 0) return sunk;
    int fd = ::accept(listener, nullptr, nullptr);
    const auto& pattern = stream_pattern();
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0) break;  // a stalled stream ends the round short
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        const auto size = static_cast<std::size_t>(n);
        if (!sunk.differs_at && std::memcmp(buffer.data(), pattern.data() + sunk.bytes % period, size) != 0) {
            for (std::size_t i = 0; i < size; ++i)
                if (buffer[i] != pattern[(sunk.bytes + i) % period]) {
                    sunk.differs_at = sunk.bytes + i;
                    break;
                }
        }
        sunk.bytes += size;
    }
    ::close(fd);
    return sunk;
}

// Streams the bytes through the local port and gives MB/s, or 0 (with the
// fault printed) when the sink did not get them all, unchanged.
double stream_through(std::uint16_t port, int sink, std::string_view side) {
    Sunk sunk;
    std::thread reader([&] { sunk = sink_one(sink); });
    const auto start = Clock::now();
    const files::UniqueFd connected = connect_local(port);
    const int fd = connected.get();
    if (fd >= 0) {
        const auto& pattern = stream_pattern();
        constexpr std::size_t chunk = 256 * 1024;
        std::uint64_t sent = 0;
        while (sent < stream_bytes) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, stream_bytes - sent));
            ssize_t n = ::send(fd, pattern.data() + sent % period, size, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::uint64_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    }
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sunk.differs_at) {
        fmt::print("forward: {}: the sink got a different byte at offset {}\n", side, *sunk.differs_at);
        return 0;
    }
    if (sunk.bytes != stream_bytes) {
        fmt::print("forward: {}: the sink got {} of {} bytes\n", side, sunk.bytes, stream_bytes);
        return 0;
    }
    return static_cast<double>(sunk.bytes) / 1e6 / seconds;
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
    auto forward =
        ssh::forward::forward_listen([live]() -> Result<std::shared_ptr<ssh::Connection>> { return live; },
                                     ssh::forward::ForwardTarget{0, "127.0.0.1", sink_port});
    if (!forward) {
        fmt::print("forward: start failed: {}\n", error_message(forward.error()));
        return 1;
    }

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
                 "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "-c", cipher_text.c_str(),
                 "-i", key_path.c_str(), "-p", port_text.c_str(), "-L", listen_rule.c_str(), login.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        if (files::UniqueFd probe = connect_local(ssh_port)) {
            listening = true;
            // The probe connection reaches the sink too: drain it.
            probe.reset();
            sink_one(sink);
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }

    // Rounds alternate which side goes first, so that neither always finds
    // the machine's caches and clocks as the other left them.
    const int rounds = bench::sized(3, 1);
    double our_seconds = 0;
    double their_seconds = 0;
    bool complete = listening;
    if (!listening) fmt::print("forward: ssh -L did not listen\n");
    for (int round = 0; round < rounds && complete; ++round) {
        double ours = 0;
        double theirs = 0;
        if (round % 2 == 0) {
            ours = stream_through(forward->local_port, sink, "ours");
            theirs = stream_through(ssh_port, sink, "ssh -L");
        } else {
            theirs = stream_through(ssh_port, sink, "ssh -L");
            ours = stream_through(forward->local_port, sink, "ours");
        }
        complete = ours > 0 && theirs > 0;
        if (!complete) break;
        fmt::print("forward round {} ({} first): ours {:.0f} MB/s, ssh -L {:.0f} MB/s\n", round + 1,
                   round % 2 == 0 ? "ours" : "ssh -L", ours, theirs);
        const double megabytes = static_cast<double>(stream_bytes) / 1e6;
        our_seconds += megabytes / ours;
        their_seconds += megabytes / theirs;
    }
    ::kill(client, SIGTERM);
    ::waitpid(client, nullptr, 0);
    ::close(sink);
    if (!complete) return 1;

    const double total = static_cast<double>(stream_bytes) * rounds / 1e6;
    fmt::print(
        "forward 1 GiB x {} rounds to a loopback sink, content checked ({}): ours {:.0f} MB/s, ssh -L {:.0f} "
        "MB/s, "
        "ratio {:.2f} (goal >= 0.9)\n",
        rounds, cipher, total / our_seconds, total / their_seconds, their_seconds / our_seconds);
    return 0;
}
