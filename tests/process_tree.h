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

// The processes below `root` whose name (/proc/PID/comm) is `comm`.
std::vector<pid_t> descendants_named(pid_t root, std::string_view comm);

// Sends SIGKILL and waits, at most 10 s, until the process has ended;
// false when it could not be killed or still ran.
bool kill_and_wait(pid_t pid);

// Looks from a thread of its own, for at most `limit`, and once `seen`
// says so kills every process below `root` named one of `names`: a server
// killed at the moment something happened on its disk.
class KillWhen {
  public:
    KillWhen(pid_t root, std::vector<std::string> names, std::function<bool()> seen,
             std::chrono::seconds limit = std::chrono::seconds(30));
    ~KillWhen() { killed(); }
    KillWhen(const KillWhen&) = delete;
    KillWhen& operator=(const KillWhen&) = delete;

    // Stops looking; whether it killed.
    bool killed();

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> killed_{false};
    std::thread thread_;
};

}  // namespace kelvo::testing
