/*
 * Opens a TCP connection to a host name or address within one overall time limit, and turns socket
 * addresses into text. tcp_connect first reads the host as a literal address, which needs no
 * lookup, and otherwise resolves it on a separate thread. It then tries the addresses in the
 * resolver's order until one connects. Lookup and attempts share a single deadline, so time spent
 * on one is gone for the next.
 */
#include "core/ssh/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace kelvo::ssh {
namespace {

using Clock = std::chrono::steady_clock;

std::string os_text(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

// The two vectors run in parallel: lengths[i] belongs to addresses[i]. When failure is set, both
// are empty.
struct Resolved {
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    std::optional<std::string> failure;
};

Resolved resolve_now(const std::string& host, std::uint16_t port, bool numeric_only) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes getaddrinfo reject anything but a literal address instead of asking a
    // name server, so that call does not wait on the network.
    hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    Resolved out;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM only says that the cause is in errno; the other codes have their own text.
        out.failure = rc == EAI_SYSTEM ? os_text(errno) : std::string(gai_strerror(rc));
        return out;
    }
    for (addrinfo* at = list; at; at = at->ai_next) {
        sockaddr_storage storage{};
        std::memcpy(&storage, at->ai_addr, at->ai_addrlen);
        out.addresses.push_back(storage);
        out.lengths.push_back(at->ai_addrlen);
    }
    freeaddrinfo(list);
    return out;
}

// The resolver cannot be interrupted, so it runs on a thread of its own that
// may outlive an abandoned wait; the shared state keeps its result alive.
std::optional<Resolved> resolve_within(const std::string& host, std::uint16_t port,
                                       Clock::time_point deadline) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Resolved> result;
    };
    auto shared = std::make_shared<Shared>();
    // The thread copies host and port because the caller's references may be gone before the
    // lookup ends.
    std::thread([shared, host, port] {
        Resolved resolved = resolve_now(host, port, false);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(resolved);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers a result that arrives before the wait begins as well as spurious
    // wakeups.
    if (!shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); }))
        return std::nullopt;
    return std::move(shared->result);
}

enum class Attempt { Connected, Failed, TimedOut };

// Fills out only on Connected and error only on Failed. The socket is non-blocking during the
// attempt so that poll can enforce the deadline.
Attempt connect_one(const sockaddr_storage& address, socklen_t length, Clock::time_point deadline,
                    files::UniqueFd& out, int& error) {
    files::UniqueFd socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        error = errno;
        return Attempt::Failed;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            return Attempt::Failed;
        }
        for (;;) {
            // Computed again on each pass, so a signal that interrupts poll does not extend the
            // wait. Fractions are cut off: with 0.9 ms left the value is 0 and the attempt has
            // timed out.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Attempt::TimedOut;
            pollfd entry{socket.get(), POLLOUT, 0};
            int rc = ::poll(&entry, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) {
                error = errno;
                return Attempt::Failed;
            }
            if (rc == 0) return Attempt::TimedOut;
            break;
        }
        // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the error code, such as a refused connection.
        int so_error = 0;
        socklen_t so_length = sizeof so_error;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &so_error, &so_length);
        if (so_error != 0) {
            error = so_error;
            return Attempt::Failed;
        }
    }
    // Blocking mode is restored, so the caller receives an ordinary blocking socket.
    int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    out = std::move(socket);
    return Attempt::Connected;
}

}  // namespace

Result<files::UniqueFd> tcp_connect(std::string_view host_view, std::uint16_t port,
                                    std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const std::string host(host_view);
    Resolved resolved = resolve_now(host, port, true);
    if (resolved.failure) {
        auto named = resolve_within(host, port, deadline);
        if (!named) return std::unexpected(Error::of(ErrorKind::Timeout));
        resolved = std::move(*named);
    }
    if (resolved.failure) return std::unexpected(Error::connect(*resolved.failure));
    if (resolved.addresses.empty())
        return std::unexpected(Error::connect("could not resolve to any address"));

    int last_error = 0;
    for (std::size_t i = 0; i < resolved.addresses.size(); ++i) {
        files::UniqueFd socket;
        switch (connect_one(resolved.addresses[i], resolved.lengths[i], deadline, socket, last_error)) {
            case Attempt::Connected:
                return socket;
            // The deadline is shared, so after a timeout no time is left for the remaining
            // addresses.
            case Attempt::TimedOut:
                return std::unexpected(Error::of(ErrorKind::Timeout));
            case Attempt::Failed:
                break;
        }
    }
    // At least one address was tried and failed, so last_error is set; it describes the last of
    // them.
    return std::unexpected(Error::connect(os_text(last_error)));
}

// The length is checked before each cast, so a truncated address gives no text, as does any family
// other than IPv4 and IPv6.
std::optional<std::string> socket_address_text(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return std::nullopt;
        return fmt::format("{}:{}", text, ntohs(v4->sin_port));
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return std::nullopt;
        // A scope is written as its number, as in "[fe80::1%2]:22". The brackets keep the port
        // apart from the colons of the address.
        if (v6->sin6_scope_id != 0)
            return fmt::format("[{}%{}]:{}", text, v6->sin6_scope_id, ntohs(v6->sin6_port));
        return fmt::format("[{}]:{}", text, ntohs(v6->sin6_port));
    }
    return std::nullopt;
}

std::optional<std::string> socket_peer_text(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return socket_address_text(reinterpret_cast<const sockaddr*>(&storage), length);
}

}  // namespace kelvo::ssh
