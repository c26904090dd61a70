#pragma once
// Output flow control between a terminal's producer and the front-end, which
// acknowledges what its terminal widget has consumed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace kelvo::app::sessions {

// An SSH session stops reading its channel while more than this is unacknowledged.
inline constexpr std::uint64_t session_unacked_limit = 1'048'576;
// An SSH session's reader also waits while more than this of its output is
// queued for the pump, so a busy pump holds back the channel, not the heap.
inline constexpr std::size_t session_queued_limit = 262'144;
// What the shell channel's inbox holds between the connection's thread and
// the session's reader. While output is held back the inbox is full, beside
// the server's window that waits in the protocol layer: a quarter of the
// channels' default keeps that small for every tab, and the reader, which
// keeps pace with the network, rarely finds it full while output flows.
inline constexpr std::size_t session_inbox_limit = 64 * 1024;
// A local terminal's reader stops above this.
inline constexpr std::uint64_t local_unacked_limit = 4'194'304;
// Typed bytes an SSH session holds for its shell before a write waits.
inline constexpr std::size_t session_input_limit = 1'048'576;

// Output bytes handed on and not acknowledged yet, shared by the producer
// (which adds what it sends) and the acknowledging command (which subtracts,
// never below 0, and wakes the producer).
class FlowCounter {
  public:
    // `wake` tells a producer held back by the limit to look again; it must not block.
    explicit FlowCounter(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    void add(std::uint64_t bytes) { unacked_.fetch_add(bytes); }

    void ack(std::uint64_t bytes) {
        std::uint64_t current = unacked_.load();
        while (!unacked_.compare_exchange_weak(current, current >= bytes ? current - bytes : 0)) {
        }
        if (wake_) wake_();
    }

    // Forgets everything outstanding (the terminal is closing) and wakes the producer.
    void reset() {
        unacked_.store(0);
        if (wake_) wake_();
    }

    std::uint64_t unacked() const { return unacked_.load(); }

    // Exactly `limit` outstanding still lets output through; one byte more holds it.
    bool held(std::uint64_t limit) const { return unacked() > limit; }

  private:
    std::atomic<std::uint64_t> unacked_{0};
    std::function<void()> wake_;
};

}  // namespace kelvo::app::sessions
