#include "app/sessions/session_message.h"

namespace kelvo::app::sessions {

namespace detail {

struct MessageQueue {
    std::mutex mutex;
    std::deque<SessionMessage> items;
    bool ended = false;          // every sender is gone
    bool receiver_gone = false;  // sends are dropped
    std::function<void()> ready;

    // The waiting consumer's call, taken under the lock and made after it.
    std::function<void()> take_ready() {
        std::function<void()> fn;
        fn.swap(ready);
        return fn;
    }
};

}  // namespace detail

struct MessageSender::Link {
    explicit Link(std::shared_ptr<detail::MessageQueue> q) : queue(std::move(q)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    std::shared_ptr<detail::MessageQueue> queue;
    ~Link() {
        std::function<void()> ready;
        {
            std::lock_guard lock(queue->mutex);
            queue->ended = true;
            ready = queue->take_ready();
        }
        if (ready) ready();
    }
};

void MessageSender::send(SessionMessage message) const {
    if (!link_) return;
    auto& queue = *link_->queue;
    std::function<void()> ready;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.receiver_gone) return;
        queue.items.push_back(std::move(message));
        ready = queue.take_ready();
    }
    if (ready) ready();
}

MessageReceiver& MessageReceiver::operator=(MessageReceiver&& other) noexcept {
    if (this != &other) {
        drop();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

MessageReceiver::~MessageReceiver() {
    drop();
}

void MessageReceiver::drop() {
    if (!queue_) return;
    std::deque<SessionMessage> discarded;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        discarded.swap(queue_->items);
        queue_->ready = nullptr;
    }
    queue_.reset();
}

Take MessageReceiver::try_receive(SessionMessage& out) {
    if (!queue_) return Take::Ended;
    std::lock_guard lock(queue_->mutex);
    if (queue_->items.empty()) return queue_->ended ? Take::Ended : Take::Empty;
    out = std::move(queue_->items.front());
    queue_->items.pop_front();
    return Take::Message;
}

void MessageReceiver::when_ready(std::function<void()> ready) {
    if (!queue_) {
        ready();
        return;
    }
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->items.empty() && !queue_->ended) {
            queue_->ready = std::move(ready);
            return;
        }
    }
    ready();
}

MessageChannel message_channel() {
    MessageChannel channel;
    auto queue = std::make_shared<detail::MessageQueue>();
    channel.receiver.queue_ = queue;
    channel.sender.link_ = std::make_shared<MessageSender::Link>(queue);
    return channel;
}

}  // namespace kelvo::app::sessions
