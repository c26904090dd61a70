#pragma once
// Processes below a harness's server, for tests that kill one on purpose
// (the sftp-server of a session is a grandchild of the harness's sshd).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo::testing {

// Every process below `root`, in one look at /proc.
std::vector<pid_t> descendants(pid_t root);

// Stops every process below `root` (SIGSTOP) and returns them once each one
// is stopped. A server that is forking at the first look (one that has just
// signed a connection in starts that session's process then) has a child the
// look missed, which would go on serving: looks again until a look taken with
// everything found stopped finds nothing new.
std::vector<pid_t> stop_descendants(pid_t root);

// The processes below `root` whose name (/proc/PID/comm) is `comm`, or
// one of `names` (in the order of `names`), in one look at /proc.
std::vector<pid_t> descendants_named(pid_t root, const std::vector<std::string>& names);
inline std::vector<pid_t> descendants_named(pid_t root, std::string_view comm) {
    return descendants_named(root, std::vector<std::string>{std::string(comm)});
}

// Sends SIGKILL and waits, at most 10 s, until the process has ended;
// false when it could not be killed or still ran.
bool kill_and_wait(pid_t pid);

// Looks from a thread of its own, for at most `limit`, and once `seen`
// says so kills every process below `root` named one of `names`, in that
// order: a server killed at the moment something happened on its disk.
class KillWhen {
  public:
    KillWhen(pid_t root, std::vector<std::string> names, std::function<bool()> seen,
             std::chrono::seconds limit = std::chrono::seconds(30));
    ~KillWhen() { fired(); }
    KillWhen(const KillWhen&) = delete;
    KillWhen& operator=(const KillWhen&) = delete;

    // Stops looking; whether `seen` came true, so that whatever of `names`
    // still ran was killed (it may all have ended by then).
    bool fired();

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace kelvo::testing
