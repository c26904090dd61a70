#pragma once
// What a live SSH session (its task, its connect path, its agent channels)
// sends to its pump: events, output bytes and secrets to remember, over one
// unbounded channel with any number of senders and one receiver. A send never
// waits; a send whose receiver is gone is dropped without a report. A sender
// of output can be told when the receiver has caught up with it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/payload/session_event.h"
#include "core/ssh/events.h"

namespace kelvo::app::sessions {

struct MessageEvent {
    kelvo::payload::SessionEvent event;
};
// Raw bytes; a string so that a channel's own buffer is moved in, not copied.
struct MessageOutput {
    std::string bytes;
};
struct MessageRemember {
    ssh::RememberedSecret secret;
};

using SessionMessage = std::variant<MessageEvent, MessageOutput, MessageRemember>;

namespace detail {
struct MessageQueue;
}
struct MessageChannel;
MessageChannel message_channel(std::uint64_t session);

// The sending side; copies share it. The channel ends when the last copy goes.
class MessageSender {
  public:
    MessageSender() = default;

    void send(SessionMessage message) const;
    // Every event is also written to the program's log, under the
    // channel's session id.
    void event(kelvo::payload::SessionEvent event) const;
    // A line of the log at debug under the channel's session id, for what
    // the session does that no event tells (its state's moves).
    void log_debug(std::string_view text) const;
    void output(std::span<const std::uint8_t> bytes) const {
        send(MessageOutput{std::string(bytes.begin(), bytes.end())});
    }
    void remember(ssh::RememberedSecret secret) const { send(MessageRemember{std::move(secret)}); }
    // Sends output and says how many output bytes wait for the receiver now,
    // this message's included (0 once the receiver is gone), in one look.
    std::size_t send_output(std::string bytes) const;

    // Output bytes sent and not yet taken by the receiver.
    std::size_t queued_output() const;
    // Calls `below` once, from whichever thread makes it true, when at most
    // `limit` output bytes wait or the receiver is gone (at once when that is
    // already so). A later call replaces one still waiting.
    void when_output_at_most(std::size_t limit, std::function<void()> below) const;

  private:
    friend struct MessageChannel message_channel(std::uint64_t session);
    struct Link;
    std::shared_ptr<Link> link_;
};

enum class Take : std::uint8_t { Message, Empty, Ended };

// The receiving side; only one. Dropping it discards what is still queued and
// makes every later send a no-op.
class MessageReceiver {
  public:
    MessageReceiver() = default;
    MessageReceiver(MessageReceiver&&) noexcept = default;
    MessageReceiver& operator=(MessageReceiver&&) noexcept;
    ~MessageReceiver();

    // Takes the next message without waiting; Ended once every sender is gone
    // and nothing is left.
    Take try_receive(SessionMessage& out);
    // Calls `ready` once, from whichever thread makes it true, when a message
    // is waiting or the channel has ended (at once when that is already so).
    void when_ready(std::function<void()> ready);

  private:
    friend struct MessageChannel message_channel(std::uint64_t session);
    void drop();
    std::shared_ptr<detail::MessageQueue> queue_;
};

struct MessageChannel {
    MessageSender sender;
    MessageReceiver receiver;
};

// The channel of the session with this id (the registry's), which its log
// lines carry.
MessageChannel message_channel(std::uint64_t session);

}  // namespace kelvo::app::sessions
