#include "core/ssh/channel_inbox.h"

#include <algorithm>

namespace kelvo::ssh {
namespace {

bool is_data(ChannelMessage::Kind kind) {
    return kind == ChannelMessage::Kind::Data || kind == ChannelMessage::Kind::Stderr;
}

}  // namespace

void ChannelInbox::push(ChannelMessage message) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        if (is_data(message.kind)) {
            held_ += message.bytes.size();
            most_held_ = std::max(most_held_, held_);
        }
        messages_.push_back(std::move(message));
    }
    // Told once the lock is free: a reader woken under it would only wait
    // again for the lock, two more system calls for every message.
    ready_.notify_all();
}

std::size_t ChannelInbox::offer(ChannelMessage::Kind kind, std::string_view bytes) {
    return offer(kind, bytes, nullptr);
}

std::size_t ChannelInbox::offer(ChannelMessage& message) {
    return offer(message.kind, message.bytes, &message.bytes);
}

std::size_t ChannelInbox::offer(ChannelMessage::Kind kind, std::string_view bytes, std::string* whole) {
    std::unique_lock lock(mutex_);
    if (ended_) return bytes.size();
    std::size_t take = bytes.size();
    if (limit_ != 0) {
        const std::size_t room = held_ < limit_ ? limit_ - held_ : 0;
        if (take > room) {
            take = room;
            filler_waits_ = true;
        }
    }
    if (take == 0) return 0;
    // A message that fits whole is moved in rather than copied.
    if (whole && take == bytes.size())
        messages_.push_back({kind, std::move(*whole), 0});
    else
        messages_.push_back({kind, std::string(bytes.substr(0, take)), 0});
    held_ += take;
    most_held_ = std::max(most_held_, held_);
    lock.unlock();
    ready_.notify_all();
    return take;
}

void ChannelInbox::end() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_all();
        // What the filler kept back is dropped now rather than left to hold
        // the server up.
        if (filler_waits_) {
            filler_waits_ = false;
            wake = room_;
        }
    }
    if (wake) wake();
}

ChannelInbox::Next ChannelInbox::next(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !messages_.empty() || ended_; };
    if (deadline) {
        if (!ready_.wait_until(lock, *deadline, ready)) return {std::nullopt, true};
    } else {
        ready_.wait(lock, ready);
    }
    if (messages_.empty()) return {};
    ChannelMessage message = std::move(messages_.front());
    messages_.pop_front();
    if (is_data(message.kind)) held_ -= std::min(held_, message.bytes.size());
    std::function<void()> wake;
    // Half the bound, so that a consumer just keeping pace does not wake the
    // connection for every message.
    if (filler_waits_ && held_ <= limit_ / 2) {
        filler_waits_ = false;
        wake = room_;
    }
    lock.unlock();
    if (wake) wake();
    return {std::move(message), false};
}

void ChannelInbox::on_room(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    room_ = std::move(hook);
}

std::size_t ChannelInbox::held_bytes_for_tests() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t ChannelInbox::most_held_bytes_for_tests() const {
    std::lock_guard lock(mutex_);
    return most_held_;
}

}  // namespace kelvo::ssh
