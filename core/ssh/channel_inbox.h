#pragma once
// The messages of one channel, filled on the connection's thread and read on
// the channel owner's, with a bound on the data it holds.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::ssh {

using Clock = std::chrono::steady_clock;

struct ChannelMessage {
    enum class Kind { Data, Stderr, ExitStatus, Eof, Close };
    Kind kind = Kind::Data;
    std::string bytes;
    std::uint32_t exit_status = 0;
};

// Bytes a channel's inbox holds at most unless its owner asks otherwise.
// Beyond it the connection stops taking the channel's data from the library,
// so the channel's window closes and the server waits: a consumer that does
// not keep up holds back its own channel only.
inline constexpr std::size_t default_inbox_limit = 256 * 1024;

// Messages of one channel in arrival order, filled on the connection's thread.
class ChannelInbox {
  public:
    // limit 0: no bound.
    explicit ChannelInbox(std::size_t limit = default_inbox_limit) : limit_(limit) {}

    void push(ChannelMessage message);
    // Takes as much of a data message as the bound leaves room for and says
    // how much it took; when that is not all, the inbox remembers that its
    // filler waits for room. After end() everything is taken (and dropped).
    std::size_t offer(ChannelMessage::Kind kind, std::string_view bytes);
    // The same for a message of the caller's, moved in when it fits whole.
    std::size_t offer(ChannelMessage& message);
    // No more messages will come (the channel or the connection ended).
    void end();
    struct Next {
        std::optional<ChannelMessage> message;  // none: ended or timed out
        bool timed_out = false;
    };
    Next next(std::optional<Clock::time_point> deadline = std::nullopt);

    // Called (on the reading thread, no lock held) once a waiting filler may
    // go on: the inbox has drained to half its bound. Must not block.
    void on_room(std::function<void()> hook);

    // Data bytes held now, and the most ever held at once.
    std::size_t held_bytes_for_tests() const;
    std::size_t most_held_bytes_for_tests() const;

  private:
    // whole: the string `bytes` views, moved from when all of it is taken.
    std::size_t offer(ChannelMessage::Kind kind, std::string_view bytes, std::string* whole);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ChannelMessage> messages_;
    bool ended_ = false;
    const std::size_t limit_;
    std::size_t held_ = 0;
    std::size_t most_held_ = 0;
    bool filler_waits_ = false;
    std::function<void()> room_;
};

}  // namespace kelvo::ssh
