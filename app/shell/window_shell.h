#pragma once
// What the application needs of the window shell around the web view. The GTK
// shell, the test devhost (and a later WebView2 shell) implement it; commands and
// state never know which one they have.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/value.h"

namespace kelvo::app::shell {

// The argument payload of one call: a JSON value, or raw bytes (no command takes those).
using RawBytes = std::string;
using Payload = std::variant<json::Value, RawBytes>;

// One-shot answer to a call. Exactly one of the two is called, once, from any thread.
class Reply {
  public:
    virtual ~Reply() = default;
    // Resolve with the JSON text of the result.
    virtual void resolve(std::string json_text) = 0;
    // Reject with a JSON value (an ErrorBody object or a plain-text string).
    virtual void reject(json::Value error) = 0;
};

struct Call {
    std::string command;
    Payload payload;
    std::unique_ptr<Reply> reply;
    std::string window_label = "main";
};

// Where a front-end Channel's messages go. Messages of one channel arrive in the
// order they were sent. Thread-safe.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    virtual void channel_send(std::uint32_t channel_id, std::string json_text) = 0;
    // A message that keeps its order with channel `order_id`'s output, and
    // with nothing else: a session's events with its output. A sink that
    // orders everything alike needs no more than channel_send.
    virtual void channel_send_ordered(std::uint32_t channel_id, std::uint32_t order_id,
                                      std::string json_text) {
        (void)order_id;
        channel_send(channel_id, std::move(json_text));
    }
    // Terminal output: bytes delivered as they are, without a JSON round trip per byte.
    virtual void channel_send_bytes(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) = 0;
    // Calls `ready` once the output of `channel_id` sent so far has left the
    // sink for the page (at once when it has, or when it never will): a
    // producer that waits for it keeps what it has not sent yet, so that
    // output waiting for the page is held in one place. `ready` runs on any
    // thread, perhaps within this call. A sink that keeps no output calls it
    // at once.
    virtual void when_output_taken(std::uint32_t channel_id, std::function<void()> ready) {
        (void)channel_id;
        ready();
    }
};

// A channel reference created by the front-end, arriving as "__CHANNEL__:N".
class Channel {
  public:
    Channel() = default;
    Channel(std::shared_ptr<ChannelSink> sink, std::uint32_t id) : sink_(std::move(sink)), id_(id) {}

    std::uint32_t id() const { return id_; }
    bool valid() const { return sink_ != nullptr; }
    void send(std::string json_text) const {
        if (sink_) sink_->channel_send(id_, std::move(json_text));
    }
    void send_bytes(std::span<const std::uint8_t> bytes) const {
        if (sink_) sink_->channel_send_bytes(id_, bytes);
    }
    void when_output_taken(std::function<void()> ready) const {
        if (sink_)
            sink_->when_output_taken(id_, std::move(ready));
        else
            ready();
    }
    // A message in order with `output`'s bytes (sent before it), not with
    // other channels' waiting output.
    void send_in_order_with(const Channel& output, std::string json_text) const {
        if (sink_) sink_->channel_send_ordered(id_, output.valid() ? output.id_ : id_, std::move(json_text));
    }

  private:
    std::shared_ptr<ChannelSink> sink_;
    std::uint32_t id_ = 0;
};

// Window operations the page's title bar and the application ask for.
enum class WindowOp {
    Minimize,
    ToggleMaximize,
    Maximize,
    Unmaximize,
    Close,
    StartDrag,
    Show,
    Focus,
    Unminimize
};

// The application handle: windows, events, paths, the main loop. Thread-safe.
class WindowShell : public ChannelSink {
  public:
    // Broadcast an event to every window ("vault-changed", "link-arrived", "menu" ...).
    // Whether a page was there to take it: false when no window can receive it.
    virtual bool emit(std::string_view event, const json::Value& payload) = 0;
    // Run a function on the main (event loop) thread.
    virtual void run_on_main(std::function<void()> fn) = 0;
    virtual void window_op(std::string_view label, WindowOp op) = 0;
    // Ends the event loop.
    virtual void exit(int code) = 0;
    // Ends this process and starts the program file again, with nothing of
    // this one carried over. A shell that cannot (a test shell) notes the ask.
    virtual void restart() {}
};

// The one function every call is delivered to. Returns false when no command has
// the call's name; the shell then rejects it with "Command {} not found".
using InvokeHandler = std::function<bool(Call&, WindowShell&)>;

}  // namespace kelvo::app::shell
