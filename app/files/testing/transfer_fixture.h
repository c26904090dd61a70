#pragma once
// What the transfer tests share: random data, a progress channel that keeps
// its messages, and the command outcome as one comparable text.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/files/file_commands.h"
#include "app/files/transfer_commands.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::files::testing {

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(engine());
    return out;
}

// The progress channel of a transfer: its messages, and a hook run on each.
class Progress : public shell::ChannelSink {
  public:
    std::function<void(std::uint64_t done)> hook;

    void channel_send(std::uint32_t, std::string json_text) override {
        unsigned long long done = 0, total = 0;
        EXPECT_EQ(std::sscanf(json_text.c_str(), R"({"done":%llu,"total":%llu})", &done, &total), 2)
            << json_text;
        {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(done, total);
        }
        if (hook) hook(done);
    }
    void channel_send_bytes(std::uint32_t, std::span<const std::uint8_t>) override { ADD_FAILURE(); }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> messages_;
};

inline std::string error_of(const Error& error) {
    return std::string(error_code(error.kind())) + ": " + error_message(error);
}

inline std::string outcome(const Result<JsonText>& result) {
    return result ? result->text : error_of(result.error());
}

inline std::string summary(std::uint64_t files, std::uint64_t bytes, std::uint64_t skipped) {
    return "{\"files\":" + std::to_string(files) + ",\"bytes\":" + std::to_string(bytes) +
           ",\"skipped\":" + std::to_string(skipped) + "}";
}

// A progress channel that cancels the transfer under the id `transfer` holds
// at the time, once bytes have moved.
inline std::shared_ptr<Progress> cancel_on_first_bytes(state::AppState& state,
                                                       const std::uint64_t& transfer) {
    auto progress = std::make_shared<Progress>();
    progress->hook = [&state, &transfer, fired = false](std::uint64_t done) mutable {
        if (done > 0 && !fired) {
            fired = true;
            (void)transfer_cancel(state, transfer);
        }
    };
    return progress;
}

}  // namespace kelvo::app::files::testing
