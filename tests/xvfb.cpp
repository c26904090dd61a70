/*
 * Starts an X server as a child process and learns its display number through a pipe. The
 * constructor either sets name_ or leaves a reason in failure_; the destructor stops and reaps the
 * child if one was started.
 */
#include "tests/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace kelvo::testing {

// Where Debian's xvfb package puts the server (the sshd harness names sshd the same way).
constexpr const char* xvfb_program = "/usr/bin/Xvfb";

Xvfb::Xvfb() {
    if (access(xvfb_program, X_OK) != 0) {
        failure_ = "Xvfb is not installed (package xvfb)";
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = "Xvfb could not be started: no pipe";
        return;
    }
    std::vector<std::string> argv{xvfb_program, "-displayfd", std::to_string(fds[1]),
                                  "-screen",    "0",          "1600x1000x24",
                                  "-nolisten",  "tcp"};
    // These pointers lead into the strings of argv, so argv must stay unchanged until the spawn;
    // the null ends the list.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server writes its number on the pipe's write end; what else it
    // prints goes nowhere.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, read() returns 0 when the server exits early
    // instead of waiting for the timeout.
    close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        close(fds[0]);
        failure_ = "Xvfb could not be started";
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Collects digits up to the newline: "7\n" gives number "7" and name_ ":7".
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        // pid_ stays set here, so the destructor still stops the silent server.
        failure_ = "Xvfb did not report a display within 20 s";
        return;
    }
    name_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace kelvo::testing
