#pragma once
// Work done as the account nobody, for tests of what a file's mode or a
// folder's refuses: the tests run as root, whom a mode alone does not stop.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kelvo::testing {

// Runs `body` in a forked child that has given up root; its exit status is
// what `body` returned (90 when root could not be given up, 99 when the
// child did not exit).
inline int as_unprivileged(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

}  // namespace kelvo::testing
