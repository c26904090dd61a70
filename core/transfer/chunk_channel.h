#pragma once
// A bounded hand-over of byte chunks between two threads: the sender blocks
// while the channel is full, the receiver while it is empty. Either side
// letting go ends it for the other: the sender's sends then fail, the
// receiver sees the end once it has taken what was sent.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kelvo::transfer {

class ChunkChannel {
  public:
    explicit ChunkChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // False once the receiver is gone; the chunk is then dropped.
    bool send(std::string chunk) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return receiver_gone_ || chunks_.size() < capacity_; });
        if (receiver_gone_) return false;
        chunks_.push_back(std::move(chunk));
        ready_.notify_one();
        return true;
    }
    // Nothing once the sender is gone and every chunk was taken.
    std::optional<std::string> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return sender_gone_ || !chunks_.empty(); });
        if (chunks_.empty()) return std::nullopt;
        std::string chunk = std::move(chunks_.front());
        chunks_.pop_front();
        room_.notify_one();
        return chunk;
    }
    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_gone_ = true;
        ready_.notify_all();
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        chunks_.clear();
        room_.notify_all();
    }

  private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<std::string> chunks_;
    bool sender_gone_ = false, receiver_gone_ = false;
};

// The sending end; released, it closes the channel's sending side.
class ChunkSender {
  public:
    explicit ChunkSender(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
    ChunkSender(ChunkSender&&) noexcept = default;
    ChunkSender& operator=(ChunkSender&&) noexcept = default;
    ~ChunkSender() {
        if (channel_) channel_->close_sender();
    }
    bool send(std::string chunk) const { return channel_->send(std::move(chunk)); }

  private:
    std::shared_ptr<ChunkChannel> channel_;
};

// The receiving end; released, it closes the channel's receiving side, so
// a sender blocked on a full channel is let go.
class ChunkReceiver {
  public:
    explicit ChunkReceiver(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
    ChunkReceiver(ChunkReceiver&&) noexcept = default;
    ChunkReceiver& operator=(ChunkReceiver&&) noexcept = default;
    ~ChunkReceiver() {
        if (channel_) channel_->close_receiver();
    }
    std::optional<std::string> receive() const { return channel_->receive(); }

  private:
    std::shared_ptr<ChunkChannel> channel_;
};

// A channel of `capacity` chunks as its two ends.
inline std::pair<ChunkSender, ChunkReceiver> chunk_channel(std::size_t capacity) {
    auto channel = std::make_shared<ChunkChannel>(capacity);
    return {ChunkSender(channel), ChunkReceiver(channel)};
}

}  // namespace kelvo::transfer
