#include "tests/process_tree.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/files/unique_fd.h"
#include "tests/text_file.h"

namespace kelvo::testing {

namespace {

namespace fs = std::filesystem;

// A process's state letter and parent, from /proc/PID/stat; nothing once it is gone.
bool read_stat(const fs::path& proc, char& state, int& parent) {
    const std::string stat = read_text_file(proc / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos &&
           std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2;
}

}  // namespace

std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (read_stat(entry.path(), state, parent)) children.emplace(parent, std::stoi(pid));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t next = queue.back();
        queue.pop_back();
        auto [from, to] = children.equal_range(next);
        for (auto it = from; it != to; ++it) {
            queue.push_back(it->second);
            found.push_back(it->second);
        }
    }
    return found;
}

std::vector<pid_t> stop_descendants(pid_t root) {
    std::vector<pid_t> stopped;
    for (;;) {
        bool more = false;
        for (pid_t pid : descendants(root)) {
            if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
            ::kill(pid, SIGSTOP);
            stopped.push_back(pid);
            more = true;
        }
        if (!more) return stopped;
        // A stopped process forks no more; one that has ended has no state.
        for (pid_t pid : stopped) {
            const fs::path proc = fs::path("/proc") / std::to_string(pid);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            char state = 0;
            int parent = 0;
            while (read_stat(proc, state, parent) && state != 'T' && state != 't' && state != 'Z' &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::vector<pid_t> descendants_named(pid_t root, const std::vector<std::string>& names) {
    std::vector<std::pair<std::size_t, pid_t>> found;
    for (pid_t pid : descendants(root)) {
        std::string name = read_text_file(fs::path("/proc") / std::to_string(pid) / "comm");
        if (name.ends_with('\n')) name.pop_back();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (name == names[i]) found.emplace_back(i, pid);
    }
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<pid_t> pids;
    for (const auto& [index, pid] : found) pids.push_back(pid);
    return pids;
}

bool kill_and_wait(pid_t pid) {
    const files::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!handle || ::kill(pid, SIGKILL) != 0) return false;
    pollfd ended{handle.get(), POLLIN, 0};
    return ::poll(&ended, 1, 10'000) == 1;
}

KillWhen::KillWhen(pid_t root, std::vector<std::string> names, std::function<bool()> seen,
                   std::chrono::seconds limit)
    : thread_([this, root, names = std::move(names), seen = std::move(seen), limit] {
          const auto until = std::chrono::steady_clock::now() + limit;
          while (!stop_ && std::chrono::steady_clock::now() < until) {
              if (seen()) {
                  for (pid_t pid : descendants_named(root, names)) (void)kill_and_wait(pid);
                  fired_ = true;
                  return;
              }
              std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
      }) {}

bool KillWhen::fired() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return fired_;
}

}  // namespace kelvo::testing
