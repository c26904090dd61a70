#pragma once
// The program's log lines kept in memory while the object lives, with the
// level given in place of KELVO_LOG, for tests of what the program tells.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/log.h"

namespace kelvo::testing {

class LogCapture {
  public:
    explicit LogCapture(LogLevel threshold) {
        log_divert_for_tests(threshold, [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line.substr(0, line.size() - 1));
        });
    }
    ~LogCapture() { log_divert_for_tests(LogLevel::Warn, {}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines so far, each without its newline.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kelvo::testing
