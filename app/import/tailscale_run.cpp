#include "app/import/tailscale_run.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/import/read_text.h"

extern char** environ;

namespace kelvo::app::import {

namespace {

// The program answers at once when its daemon runs; one that hangs is not waited for.
constexpr std::chrono::milliseconds run_limit{4000};
constexpr int poll_ms = 30;

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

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
};

}  // namespace

std::optional<std::string> tailscale_status_json(const std::vector<std::filesystem::path>& programs) {
    const std::filesystem::path* program = nullptr;
    for (const auto& candidate : programs)
        if (regular_file_exists(candidate)) {
            program = &candidate;
            break;
        }
    if (!program) return std::nullopt;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    Fd out{ends[0]};
    Fd in{ends[1]};
    if (::fcntl(out.fd, F_SETFL, O_NONBLOCK) != 0) return std::nullopt;

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, in.fd, 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so a kill reaches whatever it started too.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = program->string();
    char status_arg[] = "status";
    char json_arg[] = "--json";
    char* argv[] = {path.data(), status_arg, json_arg, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ) != 0)
        return std::nullopt;
    in.reset();

    const auto started = std::chrono::steady_clock::now();
    std::string output;
    bool open = true;
    int status = 0;
    while (true) {
        if (open) open = drain(out.fd, output);
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() - started > run_limit) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        // Wakes early when output arrives, so a full pipe never holds the program up.
        pollfd wait{out.fd, POLLIN, 0};
        ::poll(&wait, open ? 1 : 0, poll_ms);
    }
    if (open) drain(out.fd, output);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace kelvo::app::import
