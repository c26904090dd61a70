#pragma once
// One running application per data folder. Two copies writing the same vault
// would corrupt it, so the first launch holds a lock in the data folder and
// listens on a local socket beside it; a later launch hands its links to that
// one and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error/error.h"
#include "core/files/unique_fd.h"

namespace kelvo::app::application {

class InstanceLock {
  public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Starts taking links from later launches; `on_links` runs on the lock's own
    // thread, once per launch (with an empty list for a launch without links).
    void serve(std::function<void(std::vector<std::string>)> on_links);
    // Stops taking them; later launches then wait and retry.
    void stop();

  private:
    friend struct InstanceClaim;
    InstanceLock() = default;
    void serve_loop();

    files::UniqueFd lock_fd_;
    files::UniqueFd dir_fd_;
    files::UniqueFd listen_fd_;
    files::UniqueFd wake_fd_;
    std::string socket_path_;
    std::function<void(std::vector<std::string>)> on_links_;
    std::thread thread_;
};

// What a launch found in the data folder: the lock (this launch runs the
// application), or none (the running one took the links).
struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock;

    static Result<InstanceClaim> claim(const std::filesystem::path& data_dir,
                                       const std::vector<std::string>& links);
};

}  // namespace kelvo::app::application
