#pragma once
// Runs a piece of a test as the account "nobody" (uid and gid 65534) in a
// forked child: tests run as root, who ignores file modes, so what another
// account may or may not do is tried there.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace kelvo::testing {

inline constexpr unsigned nobody_id = 65534;

// The body's exit code (0 to 255); 90 when the child could not become
// nobody, 99 when it did not exit by itself. Run by an account that is no
// root already, the body runs as that account.
inline int as_nobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0))
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

}  // namespace kelvo::testing
