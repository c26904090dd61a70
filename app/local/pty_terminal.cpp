#include "app/local/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <expected>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files/unique_fd.h"
#include "core/payload/session_event.h"

namespace kelvo::app::local {

namespace {

std::string os_text(int code) {
    return std::generic_category().message(code);
}

int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void close_fds_from(int first, int except) {
#ifdef SYS_close_range
    // Descriptors the program holds (sockets, other terminals) stay out of the shell.
    if (except >= first) {
        if (except > first) ::syscall(SYS_close_range, first, except - 1, 0);
        ::syscall(SYS_close_range, except + 1, ~0U, 0);
    } else {
        ::syscall(SYS_close_range, first, ~0U, 0);
    }
#else
    (void)first;
    (void)except;
#endif
}

// After the shell ended, what is still buffered is read, but no more than
// this: a background job that keeps the terminal open cannot keep the tab alive.
constexpr int reads_after_exit = 16;
// The shell's last output can still be on its way through the terminal when
// its end is seen; normally the stream's end (EIO) follows at once, and this
// bounds the wait only when something else keeps the terminal open.
constexpr int quiet_after_exit_ms = 100;

// The terminal's line discipline hands out at most about 4 KiB per read(),
// whatever is waiting behind it. Takes what is already there, without waiting,
// until the buffer is full, so that a burst goes out in messages of up to the
// read size rather than one per 4 KiB (each message costs a frame, a parse and
// a widget write in the page). Returns the bytes now in the buffer; an end or
// an error is left for the next read to find.
std::size_t read_more(int fd, std::vector<std::uint8_t>& buffer, std::size_t have) {
    while (have < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return have;
}

struct PtyPair {
    files::UniqueFd master;
    files::UniqueFd slave;
};

// A new pseudo-terminal of the given size, both ends close-on-exec (forkpty
// and openpty make theirs inheritable). Fails with the errno.
std::expected<PtyPair, int> pty_pair_open(const winsize& size) {
    files::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return std::unexpected(errno);
    char name[64];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0)
        return std::unexpected(errno);
    files::UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave || ::ioctl(slave.get(), TIOCSWINSZ, &size) != 0) return std::unexpected(errno);
    return PtyPair{std::move(master), std::move(slave)};
}

}  // namespace

Result<std::shared_ptr<PtyTerminal>> PtyTerminal::open(std::uint32_t cols, std::uint32_t rows,
                                                       const LocalShell& shell) {
    winsize size{};
    size.ws_col = local_terminal_clamp(cols);
    size.ws_row = local_terminal_clamp(rows);

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed in a threaded program.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(shell.program.c_str()));
    for (const auto& arg : shell.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : shell.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const char* cwd = shell.cwd ? shell.cwd->c_str() : nullptr;

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report_ends[2];
    if (::pipe2(report_ends, O_CLOEXEC) != 0)
        return std::unexpected(Error::connect("no terminal could be opened: " + os_text(errno)));
    files::UniqueFd report_in(report_ends[0]);
    files::UniqueFd report_out(report_ends[1]);

    // Both ends are close-on-exec from their creation, so a program another
    // thread starts meanwhile never holds this terminal open.
    auto pair = pty_pair_open(size);
    if (!pair)
        return std::unexpected(Error::connect("no terminal could be opened: " + os_text(pair.error())));
    files::UniqueFd master = std::move(pair->master);
    files::UniqueFd slave = std::move(pair->slave);
    // The child uses the numbers alone: it execs or exits, so its copies of
    // the owners are never destroyed.
    const int report_read = report_in.get(), report_write = report_out.get(), tty = slave.get();
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(Error::connect("no terminal could be opened: " + os_text(errno)));
    if (pid == 0) {
        ::close(report_read);  // raw close: forked child, async-signal-safe calls only
        // A session of its own with the terminal as its controlling terminal
        // and its standard streams.
        if (::setsid() < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0 || ::dup2(tty, 0) < 0 || ::dup2(tty, 1) < 0 ||
            ::dup2(tty, 2) < 0) {
            int code = errno;
            if (::write(report_write, &code, sizeof code) < 0) {
            }
            ::_exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        close_fds_from(3, report_write);
        if (cwd && ::chdir(cwd) != 0) {
            // The shell starts where the program runs.
        }
        ::execve(argv[0], argv.data(), envp.data());
        int code = errno;
        if (::write(report_write, &code, sizeof code) < 0) {
        }
        ::_exit(127);
    }

    // Our copies of the child's ends go, so the read ends when its exec closes the report.
    report_out.reset();
    slave.reset();
    int code = 0;
    ssize_t got;
    do {
        got = ::read(report_in.get(), &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    report_in.reset();
    if (got == static_cast<ssize_t>(sizeof code)) {
        master.reset();
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(Error::connect("the shell did not start: " + os_text(code)));
    }

    auto fail = [&](int error) -> Result<std::shared_ptr<PtyTerminal>> {
        ::kill(pid, SIGKILL);
        master.reset();
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(Error::connect(os_text(error)));
    };
    int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
    files::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return fail(errno);
    files::UniqueFd pidfd(pidfd_of(pid));
    if (pidfd) ::fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
    return std::shared_ptr<PtyTerminal>(
        new PtyTerminal(std::move(master), pid, std::move(pidfd), std::move(wake)));
}

PtyTerminal::PtyTerminal(files::UniqueFd master, pid_t pid, files::UniqueFd pidfd, files::UniqueFd wake)
    : master_(std::move(master)), pid_(pid), pidfd_(std::move(pidfd)), wake_(std::move(wake)), flow_([this] {
          this->wake();
      }) {}

PtyTerminal::~PtyTerminal() {
    // Only when no reader ever ran: the reader reaps the shell itself.
    {
        std::lock_guard lock(child_mutex_);
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }
}

void PtyTerminal::start_reader(std::function<void()> ended) {
    std::thread([self = shared_from_this(), channels = channels(), ended = std::move(ended)]() mutable {
        self->read_loop(std::move(channels), std::move(ended));
    }).detach();
}

void PtyTerminal::wake() {
    std::uint64_t one = 1;
    // Full (it never is) means a wake-up is already pending.
    if (::write(wake_.get(), &one, sizeof one) < 0) {
    }
}

bool PtyTerminal::input_pending() {
    std::lock_guard lock(input_mutex_);
    return !input_.empty();
}

void PtyTerminal::flush_input() {
    std::lock_guard lock(input_mutex_);
    while (!input_.empty()) {
        const std::string& front = input_.front();
        ssize_t put = ::write(master_.get(), front.data() + input_offset_, front.size() - input_offset_);
        if (put > 0) {
            input_offset_ += static_cast<std::size_t>(put);
            if (input_offset_ == front.size()) {
                input_.pop_front();
                input_offset_ = 0;
            }
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) return;
        // The shell's input is gone: what is queued is lost, later writes fail.
        input_.clear();
        input_offset_ = 0;
        input_closed_ = true;
        return;
    }
}

void PtyTerminal::read_loop(sessions::TerminalChannels channels, std::function<void()> ended) {
    std::vector<std::uint8_t> buffer(local_read_size);
    bool exited = false;  // the shell has ended; only what is buffered is still read
    int left_after_exit = reads_after_exit;
    for (;;) {
        const bool held = flow_.held(sessions::local_unacked_limit) || output_waits_.load();
        const bool writing = input_pending();
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wake_.get(), POLLIN, 0};
        int master_at = -1, pid_at = -1;
        short master_events = static_cast<short>((held ? 0 : POLLIN) | (writing ? POLLOUT : 0));
        if (master_events) {
            master_at = static_cast<int>(count);
            fds[count++] = {master_.get(), master_events, 0};
        }
        if (!exited && pidfd_) {
            pid_at = static_cast<int>(count);
            fds[count++] = {pidfd_.get(), POLLIN, 0};
        }
        int ready = ::poll(fds, count, exited && !held ? quiet_after_exit_ms : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) break;  // the shell has ended and nothing more came
        if (fds[0].revents) {
            std::uint64_t drained;
            if (::read(wake_.get(), &drained, sizeof drained) < 0) {
            }
        }
        if (pid_at >= 0 && fds[pid_at].revents) exited = true;
        if (master_at < 0) continue;
        const short got = fds[master_at].revents;
        if (writing && (got & (POLLOUT | POLLERR | POLLHUP))) flush_input();
        if (held || !(got & (POLLIN | POLLERR | POLLHUP))) continue;
        ssize_t n = ::read(master_.get(), buffer.data(), buffer.size());
        if (n > 0) {
            const std::size_t got = read_more(master_.get(), buffer, static_cast<std::size_t>(n));
            flow_.add(got);
            channels.send_output(std::span<const std::uint8_t>(buffer.data(), got));
            // The next read waits until the window's side has handed this on.
            output_waits_ = true;
            channels.when_output_taken([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->output_waits_ = false;
                    self->wake();
                }
            });
            if (exited && --left_after_exit == 0) break;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // end of the stream (EIO once every holder of the terminal has closed it)
    }
    {
        std::lock_guard lock(input_mutex_);
        input_.clear();
        input_closed_ = true;
    }
    std::optional<std::uint32_t> status = reap();
    {
        std::lock_guard lock(master_mutex_);
        master_.reset();
    }
    channels.send_event(payload::EventClosed{payload::CloseReason::Exited, status, std::nullopt});
    if (ended) ended();
}

std::optional<std::uint32_t> PtyTerminal::reap() {
    // Wait without reaping and without a lock, so that close() can still kill;
    // the zombie keeps the pid from being reused until it is marked reaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    pid_t done;
    {
        std::lock_guard lock(child_mutex_);
        do {
            done = ::waitpid(pid_, &status, 0);
        } while (done < 0 && errno == EINTR);
        reaped_ = true;
    }
    if (done != pid_ || !WIFEXITED(status)) return std::nullopt;
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

Result<void> PtyTerminal::write(std::string bytes) {
    {
        std::lock_guard lock(input_mutex_);
        if (input_closed_) return std::unexpected(Error::of(ErrorKind::SessionClosed));
        if (bytes.empty()) return {};
        input_.push_back(std::move(bytes));
    }
    wake();
    return {};
}

Result<void> PtyTerminal::resize(std::uint32_t cols, std::uint32_t rows) {
    winsize size{};
    size.ws_col = local_terminal_clamp(cols);
    size.ws_row = local_terminal_clamp(rows);
    std::lock_guard lock(master_mutex_);
    // Once the shell has ended its terminal is gone: the session is closed, not broken.
    if (!master_) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) {
        if (errno == EBADF || errno == EIO) return std::unexpected(Error::of(ErrorKind::SessionClosed));
        return std::unexpected(Error::invalid(os_text(errno)));
    }
    return {};
}

void PtyTerminal::ack(std::uint64_t bytes) {
    flow_.ack(bytes);
}

void PtyTerminal::output_restart() {
    flow_.reset();
}

void PtyTerminal::close() {
    {
        std::lock_guard lock(child_mutex_);
        if (!reaped_) ::kill(pid_, SIGKILL);
    }
    flow_.reset();
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> PtyTerminal::size() const {
    std::lock_guard lock(master_mutex_);
    winsize size{};
    if (!master_ || ::ioctl(master_.get(), TIOCGWINSZ, &size) != 0) return std::nullopt;
    return std::pair{size.ws_col, size.ws_row};
}

}  // namespace kelvo::app::local
