#include "app/runtime/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "core/files/unique_fd.h"

extern char** environ;

namespace kelvo::app::runtime {

namespace {

// How often a running program is looked at; output wakes the wait early.
constexpr int poll_ms = 30;

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts argv with its standard output on output_fd (-1: ours).
Result<pid_t> spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int output_fd) {
    if (argv.empty()) return std::unexpected(Error::io("no program to start"));
    // A NUL would cut an argument short: the program would get another one.
    if (argv[0].find('\0') != std::string::npos)
        return std::unexpected(Error::io("the program name holds a NUL character"));
    for (const auto& arg : argv)
        if (arg.find('\0') != std::string::npos)
            return std::unexpected(Error::io("an argument holds a NUL character"));
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (output_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, output_fd, 1);
    if (options.discard_errors) posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of ours, whatever a library opened without close-on-exec
    // (libcurl keeps a wake-up socket pair of that kind).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // A group of its own, so ending it reaches whatever it started too.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    // Our threads' blocked signals and ignored SIGPIPE are ours, not the program's.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed =
        options.search_path
            ? ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ)
            : ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (failed != 0) return std::unexpected(Error::io_errno(failed));
    return pid;
}

void reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads what the pipe holds now; false once the writing ends are all closed.
bool drain(int fd, std::string& out) {
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

Result<ProcessEnd> process_run(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Error::io_errno(errno));
    files::UniqueFd out(ends[0]);
    files::UniqueFd in(ends[1]);
    if (::fcntl(out.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(Error::io_errno(errno));
    const pid_t pid = TRY(spawn(argv, options, in.get()));
    // Only the program holds the writing end now, so its end ends the output.
    in.reset();

    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    ProcessEnd end;
    bool open = true;
    int status = 0;
    while (true) {
        if (open) open = drain(out.get(), end.output);
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return std::unexpected(Error::io_errno(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            reap(pid, status);
            return std::unexpected(Error::of(ErrorKind::Timeout));
        }
        // Wakes early when output arrives, so a full pipe never holds the program up.
        pollfd wait{out.get(), POLLIN, 0};
        ::poll(&wait, open ? 1 : 0, poll_ms);
    }
    // What it left in the pipe; a child of its own may hold the pipe open, so no more is waited for.
    if (open) drain(out.get(), end.output);
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : 0;
    return end;
}

Result<void> process_start_detached(const std::vector<std::string>& argv, const ProcessOptions& options) {
    const pid_t pid = TRY(spawn(argv, options, -1));
    std::thread([pid] {
        int status = 0;
        reap(pid, status);
    }).detach();
    return {};
}

}  // namespace kelvo::app::runtime
