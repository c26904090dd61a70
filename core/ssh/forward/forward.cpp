/*
 * Listens on a loopback port and carries each accepted connection over an SSH channel to the
 * forward's remote destination. forward_listen does the steps that can fail first, then starts a
 * detached accept thread per listener, and each of those starts a detached thread per connection.
 * A connection thread opens its channel, waits for the server's answer and then copies bytes both
 * ways with the help of one more thread. The threads share the counters and the last failure
 * through ForwardShared, which forward_status_snapshot reads, and they end when the forward's stop
 * signal is raised.
 */
#include "core/ssh/forward/forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/error/log.h"
#include "core/files/unique_fd.h"

namespace kelvo::ssh::forward {
namespace {

using namespace std::chrono_literals;

constexpr int listen_backlog = 128;
// The first attempt and ten more, 50 ms apart: long enough for a replaced
// forward's listener on the same port to finish closing.
constexpr int bind_attempts = 11;
constexpr auto bind_pause = 50ms;
constexpr auto accept_pause = 200ms;
constexpr auto open_time_limit = 15s;
// How often a connection still opening looks for the server's answer.
constexpr auto open_poll = 5ms;
constexpr std::size_t copy_buffer = 256 * 1024;

using files::UniqueFd;

// Held through a shared_ptr by the accept and connection threads, which are detached and may
// outlive the call that started them. The struct is const once shared; the changing state is
// behind status.
struct Shared {
    ConnectionSource source;
    ForwardTarget target;
    std::shared_ptr<ForwardShared> status;
};

// A socket bound to 127.0.0.1 on the port, or the errno of the failure.
std::expected<UniqueFd, int> bind_v4(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::unexpected(errno);
    // Lets a restarted forward take its port back while connections of
    // the old one linger in TIME_WAIT; a live listener still blocks it.
    int one = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // errno is copied into the result before the socket's destructor runs, so closing the
    // descriptor cannot alter the reported fault.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(errno);
    return socket;
}

Result<UniqueFd> listen_v4(std::uint16_t port) {
    // Only a port in use is worth another try; other faults return at once. Ten pauses of 50 ms
    // mean a port that stays taken is reported after about half a second.
    for (int attempt = 1;; ++attempt) {
        auto socket = bind_v4(port);
        if (socket) {
            if (::listen(socket->get(), listen_backlog) != 0) return std::unexpected(Error::io_errno(errno));
            return std::move(*socket);
        }
        int fault = socket.error();
        if (fault != EADDRINUSE) return std::unexpected(Error::io_errno(fault));
        if (port == 0 || attempt == bind_attempts) return std::unexpected(Error::port_in_use(port));
        std::this_thread::sleep_for(bind_pause);
    }
}

// The IPv6 listener is an extra: any fault here gives nothing, and the forward then works over
// IPv4 alone.
std::optional<UniqueFd> listen_v6(std::uint16_t port) {
    UniqueFd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::nullopt;
    // IPV6_V6ONLY keeps this socket to IPv6, so it can use the same port number as the IPv4
    // listener.
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    if (::listen(socket.get(), listen_backlog) != 0) return std::nullopt;
    return socket;
}

// The local program's end as the channel's originator.
std::pair<std::string, std::uint16_t> peer_of(const sockaddr_storage& peer) {
    // Large enough for either address family, and zeroed so that it is a valid empty string if the
    // conversion fails.
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// socket into an ordinary error instead of a SIGPIPE that would end the process. The descriptor
// must be blocking, since EAGAIN would count as a failure.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// How the channel-to-socket direction ended.
enum class DownEnd { Eof, Cut };

// Copies both ways until both directions ended, an error, or the stop.
void carry(int fd, Channel& channel, const StopReceiver& stop) {
    // Makes the end of the other thread visible to poll, next to the stop signal and the socket.
    UniqueFd done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::atomic<DownEnd> down_end{DownEnd::Cut};
    // The server's side is read from the channel's inbox, which only a
    // thread of its own can wait on.
    std::thread down([&] {
        // Only an end-of-file from the server changes this. A failed send, a Close or an inbox
        // that ends without one leaves it as Cut, which takes down both directions.
        DownEnd end = DownEnd::Cut;
        for (;;) {
            auto next = channel.inbox().next();
            if (!next.message) break;
            const auto& message = *next.message;
            if (message.kind == ChannelMessage::Kind::Data) {
                if (!send_all(fd, message.bytes)) break;
            } else if (message.kind == ChannelMessage::Kind::Eof) {
                end = DownEnd::Eof;
                break;
            } else if (message.kind == ChannelMessage::Kind::Close) {
                break;
            }
        }
        // Must be stored before the eventfd is written: the polling thread reads it as soon as it
        // wakes, and would otherwise see the initial Cut and drop a connection that is only half
        // finished.
        down_end = end;
        // The local program sees the end of the server's answer, and may go
        // on sending.
        ::shutdown(fd, end == DownEnd::Eof ? SHUT_WR : SHUT_RDWR);
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(done.get(), &one, sizeof one);
    });

    std::vector<char> buffer(copy_buffer);
    bool reading = true;
    bool down_done = false;
    bool cut = false;
    while (!cut && (reading || !down_done)) {
        // poll ignores an entry with a negative descriptor. Without that, a socket whose program
        // has finished sending would stay readable and recv would return 0 again and again.
        pollfd entries[3] = {{stop.fd(), POLLIN, 0}, {done.get(), POLLIN, 0}, {reading ? fd : -1, POLLIN, 0}};
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) continue;
            cut = true;
            break;
        }
        if (entries[0].revents) {
            cut = true;
            break;
        }
        if (entries[1].revents && !down_done) {
            down_done = true;
            // After a plain end-of-file the loop goes on, so the local program can still send to
            // the server.
            if (down_end.load() == DownEnd::Cut) cut = true;
        }
        if (reading && entries[2].revents) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                cut = true;
            } else if (n == 0) {
                // The local program finished sending. The server is told with end-of-file, while
                // its answer may continue on the other thread.
                reading = false;
                if (!channel.send_eof()) cut = true;
            } else if (!channel.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
                cut = true;
            }
        }
    }
    if (!down_done || cut) {
        // Wakes the other direction wherever it waits: on the inbox, or on a
        // local program that does not read.
        channel.inbox().end();
        ::shutdown(fd, SHUT_RDWR);
    }
    // The thread uses this function's locals by reference, so it has to finish before they go
    // away. The wake-up above keeps this join from waiting on a blocked thread.
    down.join();
}

void connection_task(UniqueFd socket, sockaddr_storage peer, std::shared_ptr<const Shared> shared,
                     StopReceiver stop) {
    // Sends small writes at once instead of letting TCP gather them, which matters for interactive
    // traffic.
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ForwardShared& status = *shared->status;
    // Asked for each connection, so the forward uses whatever connection the source gives at that
    // moment. On this and the other early returns the socket's owner closes it, and the local
    // program sees its connection end.
    auto connection = shared->source();
    if (!connection) {
        forward_record_failure(status, FailureCode::Closed, std::nullopt);
        return;
    }
    auto [origin, origin_port] = peer_of(peer);
    auto channel = (*connection)
                       ->open_direct_tcpip_channel(shared->target.remote_host, shared->target.remote_port,
                                                   origin, origin_port);
    if (!channel) {
        auto [code, detail] = forward_failure_of(channel.error());
        forward_record_failure(status, code, std::move(detail));
        return;
    }
    // The channel opens in the background and is polled every 5 ms until it is open, has failed or
    // 15 seconds have gone by.
    const auto deadline = Clock::now() + open_time_limit;
    for (;;) {
        auto opened = (*channel)->poll_open();
        if (!opened) {
            auto [code, detail] = forward_failure_of(opened.error());
            forward_record_failure(status, code, std::move(detail));
            return;
        }
        if (*opened) break;
        if (Clock::now() >= deadline) {
            forward_record_failure(status, FailureCode::Timeout, std::nullopt);
            return;
        }
        // A stop while still opening ends the task without recording a failure.
        if (stop.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(open_poll))) return;
    }
    // Counted only once the channel is open, so failed attempts appear in neither number. open
    // falls again after carry returns; total only grows.
    status.open.fetch_add(1);
    status.total.fetch_add(1);
    {
        // A working connection wipes an older failure.
        std::lock_guard lock(status.failure_mutex);
        status.failure.reset();
    }
    carry(socket.get(), **channel, stop);
    status.open.fetch_sub(1);
    (*channel)->close();
}

void accept_task(UniqueFd listener, std::shared_ptr<const Shared> shared, StopReceiver stop) {
    for (;;) {
        pollfd entries[2] = {{stop.fd(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
        // An interrupted poll is not treated as a fault: it falls through with revents still 0, so
        // the stop is checked and the loop starts over.
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(accept_pause);
            continue;
        }
        // Checked before accepting, so a connection that arrives together with the stop is not
        // taken on.
        if (stop.stopped()) return;
        if (!entries[1].revents) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // SOCK_NONBLOCK is left out on purpose of the copying code: send_all needs a blocking
        // socket, although the listener itself is non-blocking.
        int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            int fault = errno;
            // Nothing waiting after all (the peer gave up first) is no fault.
            if (fault == EAGAIN || fault == EWOULDBLOCK || fault == EINTR || fault == ECONNABORTED) continue;
            log_write(LogLevel::Warn, "forward",
                      fmt::format("port {} could not accept a connection: {}", shared->target.local_port,
                                  std::strerror(fault)));
            // With a fault such as too many open files the connection stays queued and the
            // listener stays readable, so without the pause this loop would spin and flood the
            // log.
            std::this_thread::sleep_for(accept_pause);
            continue;
        }
        // The thread takes over the descriptor and holds its own stop receiver and share of the
        // state, so nothing here has to wait for it.
        std::thread(connection_task, UniqueFd(fd), peer, shared, stop).detach();
    }
}

}  // namespace

Result<RunningForward> forward_listen(ConnectionSource source, const ForwardTarget& target) {
    // Only proves the session is connected; each connection asks again.
    if (auto connection = source(); !connection) return std::unexpected(connection.error());
    // Checked before any port is bound, so a forward without a destination never occupies one.
    if (target.remote_host.empty() || target.remote_port == 0)
        return std::unexpected(Error::invalid("the forward has no destination"));
    UniqueFd v4 = TRY(listen_v4(target.local_port));
    // Port 0 lets the system choose. The number is read back here so that the IPv6 listener and
    // the returned RunningForward use the real one.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return std::unexpected(Error::io_errno(errno));
    const std::uint16_t port = ntohs(bound.sin_port);
    std::optional<UniqueFd> v6 = listen_v6(port);

    RunningForward running{std::make_shared<ForwardShared>(), StopSender{}, port};
    // Both listeners get the same state, so IPv4 and IPv6 connections add to the same counters.
    auto shared = std::make_shared<const Shared>(Shared{std::move(source), target, running.status});
    std::thread(accept_task, std::move(v4), shared, running.stop.subscribe()).detach();
    if (v6) std::thread(accept_task, std::move(*v6), shared, running.stop.subscribe()).detach();
    return running;
}

bool local_port_taken(std::uint16_t port) {
    if (port == 0) return false;
    // Tries a bind on the IPv4 loopback address and releases it on return, so the answer holds
    // only for that moment. Other faults, such as a port that needs privileges, do not count as
    // taken.
    auto socket = bind_v4(port);
    return !socket && socket.error() == EADDRINUSE;
}

ForwardStatus forward_status_snapshot(const RunningForward& forward) {
    // The counters are read one after the other and before the lock, so the snapshot may mix
    // values from slightly different moments. The mutex protects the failure, whose text could
    // otherwise be replaced during the copy.
    ForwardStatus status{forward.local_port, forward.status->open.load(), forward.status->total.load(),
                         std::nullopt};
    std::lock_guard lock(forward.status->failure_mutex);
    status.failure = forward.status->failure;
    return status;
}

}  // namespace kelvo::ssh::forward
