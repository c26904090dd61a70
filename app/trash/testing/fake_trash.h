#pragma once
// A recycle bin for tests: records each request, moves the items into a
// folder of the test's choosing (or leaves them when none is given) and,
// when told to, fails the request without moving anything.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/trash/trash.h"

namespace kelvo::app::trash {

class FakeTrash final : public Trash {
  public:
    explicit FakeTrash(std::filesystem::path bin = {}) : bin_(std::move(bin)) {}

    Result<void> trash_move(const std::vector<std::string>& paths) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(paths);
        if (failure_) return std::unexpected(*failure_);
        if (bin_.empty()) return {};
        for (const auto& path : paths) {
            std::error_code ec;
            std::filesystem::path from(path);
            std::filesystem::rename(from, bin_ / from.filename(), ec);
            if (ec) return std::unexpected(Error::io(ec.message()));
        }
        return {};
    }
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = Error::io(std::move(text));
    }
    std::vector<std::vector<std::string>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    std::mutex mutex_;
    std::filesystem::path bin_;
    std::optional<Error> failure_;
    std::vector<std::vector<std::string>> requests_;
};

}  // namespace kelvo::app::trash
