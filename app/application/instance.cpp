#include "app/application/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "app/links/pending.h"
#include "core/text/utf8.h"

namespace kelvo::app::application {

namespace {

constexpr const char* lock_name = "instance.lock";
constexpr const char* socket_name = "instance.sock";
// A hand-over is a few links; anything bigger is refused unread.
constexpr std::size_t message_limit = 64 * 1024;
constexpr std::string_view taken_answer = "ok\n";
constexpr std::string_view refused_answer = "refused: ";
// A refusal quotes what it refused; the launch that reads it needs no more than this.
constexpr std::size_t reason_limit = 2048;
constexpr int io_timeout_ms = 5000;
constexpr int claim_attempts = 50;
constexpr auto claim_pause = std::chrono::milliseconds(100);
// How long a launch tries in all before it says the running copy does not
// answer: a running copy answers in a moment, and a stopped or hung one
// must not keep the user waiting without a word.
constexpr auto claim_limit = std::chrono::seconds(8);

using Clock = std::chrono::steady_clock;

int millis_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The socket's address. A data folder too deep for a socket path is reached
// through an open descriptor of the folder instead.
std::optional<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::string socket_path_of(const std::filesystem::path& dir, int dir_fd) {
    std::string direct = (dir / socket_name).string();
    if (direct.size() < sizeof(sockaddr_un::sun_path)) return direct;
    return fmt::format("/proc/self/fd/{}/{}", dir_fd, socket_name);
}

struct Received {
    enum class Status { Whole, TooLong, Failed };
    Status status = Status::Failed;
    std::string data;  // all of it when Whole; nothing when TooLong
};

// Reads until the peer closes its side, within the time-out. Past the limit
// the rest is read and dropped: closing with bytes unread would reset the
// connection, and the peer would lose the answer it is about to get.
Received read_all(int fd, std::size_t limit, int timeout_ms = io_timeout_ms) {
    Received received;
    bool too_long = false;
    // A message too long is answered as such even when its sender stalls.
    auto ended = [&](bool whole) {
        received.status = too_long ? Received::Status::TooLong
                                   : (whole ? Received::Status::Whole : Received::Status::Failed);
        return received;
    };
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return ended(false);
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ended(false);
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ended(false);
        if (n == 0) return ended(true);
        if (too_long) continue;
        received.data.append(buffer, static_cast<std::size_t>(n));
        if (received.data.size() > limit) {
            too_long = true;
            received.data.clear();
        }
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// What the running application said to a hand-over.
struct HandOver {
    enum class Outcome { Taken, Refused, Unanswered };
    Outcome outcome = Outcome::Unanswered;
    std::string reason;
};

HandOver hand_over(const std::string& socket_path, const std::vector<std::string>& links,
                   Clock::time_point deadline) {
    auto address = socket_address(socket_path);
    if (!address) return {};
    const files::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return {};
    const int fd = socket.get();
    HandOver result;
    // A holder that accepted but no longer reads, or one whose queue is full
    // (the connect waits then), must not keep this launch waiting.
    const int limit_ms = std::min(io_timeout_ms, millis_until(deadline));
    if (limit_ms == 0) return {};
    const timeval send_limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
        if (write_all(fd, links::links_message(links))) ::shutdown(fd, SHUT_WR);
        auto answer = read_all(fd, refused_answer.size() + reason_limit + 1, millis_until(deadline));
        std::string_view text = answer.data;
        if (answer.status == Received::Status::Whole && text == taken_answer) {
            result.outcome = HandOver::Outcome::Taken;
        } else if (answer.status == Received::Status::Whole && text.starts_with(refused_answer) &&
                   text.ends_with('\n')) {
            result.outcome = HandOver::Outcome::Refused;
            result.reason = text.substr(refused_answer.size(), text.size() - refused_answer.size() - 1);
        }
    }
    return result;
}

// One line of refusal, cut to its limit at a character's start.
std::string refusal(std::string reason) {
    for (char& c : reason)
        if (c == '\n' || c == '\r') c = ' ';
    if (reason.size() > reason_limit) {
        reason.resize(text::utf8_fit(reason, reason_limit - 3).size());
        reason += "\u2026";
    }
    return std::string(refused_answer) + reason + "\n";
}

// Only a launch by the same user may hand links over.
bool peer_is_us(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::getuid();
}

}  // namespace

Result<InstanceClaim> InstanceClaim::claim(const std::filesystem::path& data_dir,
                                           const std::vector<std::string>& links) {
    files::UniqueFd dir_fd(::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return std::unexpected(Error::io_errno(errno));
    files::UniqueFd lock_fd(::openat(dir_fd.get(), lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_fd) return std::unexpected(Error::io_errno(errno));
    std::string socket_path = socket_path_of(data_dir, dir_fd.get());

    // The holder may be starting (lock taken, socket not yet bound) or ending
    // (socket closed, lock not yet released): retry both ways for a while.
    const auto deadline = Clock::now() + claim_limit;
    for (int attempt = 0; attempt < claim_attempts && Clock::now() < deadline; ++attempt) {
        if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) {
            std::unique_ptr<InstanceLock> lock(new InstanceLock());
            // The lock is ours, so a socket file left by an earlier run is stale.
            ::unlinkat(dir_fd.get(), socket_name, 0);
            // Without a socket (a file system that has none) the lock still keeps
            // a second copy away; later launches then cannot hand their links over.
            auto address = socket_address(socket_path);
            files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (fd && address &&
                ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
                ::fchmodat(dir_fd.get(), socket_name, 0600, 0) == 0 && ::listen(fd.get(), 8) == 0) {
                lock->listen_fd_ = std::move(fd);
                lock->wake_fd_.reset(::eventfd(0, EFD_CLOEXEC));
            }
            lock->lock_fd_ = std::move(lock_fd);
            lock->dir_fd_ = std::move(dir_fd);
            lock->socket_path_ = socket_path;
            return InstanceClaim{std::move(lock)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(Error::io_errno(errno));
        auto handed = hand_over(socket_path, links, deadline);
        if (handed.outcome != HandOver::Outcome::Unanswered) {
            if (handed.outcome == HandOver::Outcome::Refused)
                return std::unexpected(
                    Error::invalid("the running Kelvo refused the link: " + handed.reason));
            return InstanceClaim{};
        }
        std::this_thread::sleep_for(claim_pause);
    }
    return std::unexpected(Error::in_use(
        fmt::format("Kelvo is already running on the data folder {} and does not answer: it may be stopped "
                    "or hung. Bring that copy back, or end it (its process), then start Kelvo again",
                    data_dir.string())));
}

InstanceLock::~InstanceLock() {
    stop();
    if (listen_fd_) {
        listen_fd_.reset();
        // Removed while the lock is still held (its owner closes after this),
        // so no newer holder's socket goes.
        ::unlinkat(dir_fd_.get(), socket_name, 0);
    }
}

void InstanceLock::serve(std::function<void(std::vector<std::string>)> on_links) {
    if (thread_.joinable() || !listen_fd_ || !wake_fd_) return;
    on_links_ = std::move(on_links);
    thread_ = std::thread([this] { serve_loop(); });
}

void InstanceLock::stop() {
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_.get(), &one, sizeof one);
    thread_.join();
}

void InstanceLock::serve_loop() {
    while (true) {
        pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const files::UniqueFd accepted(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted) continue;
        const int fd = accepted.get();
        if (peer_is_us(fd)) {
            auto message = read_all(fd, message_limit);
            if (message.status == Received::Status::TooLong) {
                write_all(fd, refusal("the link is too long (more than 64 KiB)"));
            } else if (message.status == Received::Status::Whole) {
                auto links = links::links_from_message(message.data);
                // The launch that sent it is answered only after the links are queued.
                if (links) on_links_(std::move(*links));
                write_all(fd, links ? std::string(taken_answer) : refusal(links.error()));
            }
        }
    }
}

}  // namespace kelvo::app::application
