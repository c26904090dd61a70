#include "tests/process_tree.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/text_file.h"

namespace kelvo::testing {

std::vector<pid_t> descendants_named(pid_t root, std::string_view comm) {
    namespace fs = std::filesystem;
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        children.emplace(parent, std::stoi(pid));
    }
    std::vector<pid_t> found, queue{root};
    while (!queue.empty()) {
        const pid_t next = queue.back();
        queue.pop_back();
        auto [from, to] = children.equal_range(next);
        for (auto it = from; it != to; ++it) {
            queue.push_back(it->second);
            std::string name = read_text_file(fs::path("/proc") / std::to_string(it->second) / "comm");
            if (name.ends_with('\n')) name.pop_back();
            if (name == comm) found.push_back(it->second);
        }
    }
    return found;
}

bool kill_and_wait(pid_t pid) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) return false;
    if (::kill(pid, SIGKILL) != 0) {
        ::close(handle);
        return false;
    }
    pollfd ended{handle, POLLIN, 0};
    const int ready = ::poll(&ended, 1, 10'000);
    ::close(handle);
    return ready == 1;
}

KillWhen::KillWhen(pid_t root, std::vector<std::string> names, std::function<bool()> seen,
                   std::chrono::seconds limit)
    : thread_([this, root, names = std::move(names), seen = std::move(seen), limit] {
          const auto until = std::chrono::steady_clock::now() + limit;
          while (!stop_ && std::chrono::steady_clock::now() < until) {
              if (seen()) {
                  for (const auto& name : names)
                      for (pid_t pid : descendants_named(root, name)) {
                          const bool ended = kill_and_wait(pid);
                          killed_ = killed_ || ended;
                      }
                  return;
              }
              std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
      }) {}

bool KillWhen::killed() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return killed_;
}

}  // namespace kelvo::testing
