#pragma once
// A window shell without a window, for tests of the application behind it: it
// records events, window requests and channel messages, and hands out replies
// that record their one answer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/window_shell.h"
#include "core/json/value.h"

namespace kelvo::testing {

// The answers of one call, shared between the reply (owned by whoever serves
// the call) and the test.
struct CallRecord {
    std::mutex mutex;
    std::condition_variable changed;
    int answers = 0;
    bool released = false;  // the reply was destroyed: nothing can answer any more
    bool resolved = false;
    std::string value;  // resolve: the JSON text
    json::Value error;  // reject: the JSON value
    std::thread::id thread;

    // Waits (bounded) until the call was answered and its reply released.
    bool wait_done(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return released; });
    }
};

class RecordingReply final : public app::shell::Reply {
  public:
    explicit RecordingReply(std::shared_ptr<CallRecord> record) : record_(std::move(record)) {}
    ~RecordingReply() override {
        std::lock_guard lock(record_->mutex);
        record_->released = true;
        record_->changed.notify_all();
    }
    void resolve(std::string json_text) override {
        std::lock_guard lock(record_->mutex);
        ++record_->answers;
        record_->resolved = true;
        record_->value = std::move(json_text);
        record_->thread = std::this_thread::get_id();
        record_->changed.notify_all();
    }
    void reject(json::Value error) override {
        std::lock_guard lock(record_->mutex);
        ++record_->answers;
        record_->resolved = false;
        record_->error = std::move(error);
        record_->thread = std::this_thread::get_id();
        record_->changed.notify_all();
    }

  private:
    std::shared_ptr<CallRecord> record_;
};

// A call with a recording reply.
inline app::shell::Call make_call(std::string command, app::shell::Payload payload,
                                  std::shared_ptr<CallRecord>& record) {
    record = std::make_shared<CallRecord>();
    app::shell::Call call;
    call.command = std::move(command);
    call.payload = std::move(payload);
    call.reply = std::make_unique<RecordingReply>(record);
    return call;
}

class FakeWindowShell final : public app::shell::WindowShell {
  public:
    struct Event {
        std::string name;
        json::Value payload;
    };
    struct WindowRequest {
        std::string label;
        app::shell::WindowOp op;
        bool operator==(const WindowRequest&) const = default;
    };

    bool emit(std::string_view event, const json::Value& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
        return !unreachable_;
    }
    // Events still get recorded, but the emitter hears that no page took them.
    void set_unreachable(bool unreachable) {
        std::lock_guard lock(mutex_);
        unreachable_ = unreachable;
    }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void window_op(std::string_view label, app::shell::WindowOp op) override {
        std::lock_guard lock(mutex_);
        window_requests_.push_back({std::string(label), op});
        changed_.notify_all();
    }
    void restart() override {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }
    std::size_t restarts() {
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
    }
    void channel_send(std::uint32_t channel_id, std::string json_text) override {
        std::lock_guard lock(mutex_);
        channel_messages_.emplace_back(channel_id, std::move(json_text));
        changed_.notify_all();
    }
    void channel_send_bytes(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        channel_messages_.emplace_back(channel_id, std::string(bytes.begin(), bytes.end()));
        changed_.notify_all();
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits (bounded) until `done` holds for the events so far.
    template <class Pred>
    bool wait_events_where(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }
    std::vector<WindowRequest> window_requests() {
        std::lock_guard lock(mutex_);
        return window_requests_;
    }
    // Waits (bounded) until at least n events were emitted.
    bool wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    }
    // Every channel message so far, in the order sent: (channel id, text or bytes).
    std::vector<std::pair<std::uint32_t, std::string>> channel_messages() {
        std::lock_guard lock(mutex_);
        return channel_messages_;
    }
    // Waits (bounded) until `done` holds for the channel messages so far.
    template <class Pred>
    bool wait_channel_messages(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(channel_messages_); });
    }
    bool wait_window_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return window_requests_.size() >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    bool unreachable_ = false;
    std::size_t restarts_ = 0;
    std::vector<WindowRequest> window_requests_;
    std::vector<std::pair<std::uint32_t, std::string>> channel_messages_;
    std::optional<int> exit_code_;
};

}  // namespace kelvo::testing
