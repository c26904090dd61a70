/*
 * Implements a queue that many senders fill and one receiver empties, its state guarded by one
 * mutex. Sender copies share a Link, whose destruction ends the channel, while the receiver holds
 * the queue directly. A receiver that finds nothing leaves a one-shot call with when_ready; a
 * sender with too much output waiting leaves one with when_output_at_most. Whoever fulfils such a
 * wait takes the call out under the lock and makes it after release, so the call may use the
 * channel again without deadlock.
 */
#include "app/sessions/session_message.h"

#include "app/sessions/session_log.h"
#include "core/error/invariant.h"

namespace kelvo::app::sessions {

namespace detail {

struct MessageQueue {
    std::mutex mutex;
    std::deque<SessionMessage> items;
    bool ended = false;          // every sender is gone
    bool receiver_gone = false;  // sends are dropped
    std::function<void()> ready;
    // Output bytes in `items`, and the sender's call for when they fall to `below_limit`.
    std::size_t output_bytes = 0;
    std::size_t below_limit = 0;
    std::function<void()> below;

    // The waiting consumer's call, taken under the lock and made after it.
    std::function<void()> take_ready() {
        // Swapping leaves `ready` empty, so one registration is called at most once; the result is
        // empty when nobody waits, hence the test before each call.
        std::function<void()> fn;
        fn.swap(ready);
        return fn;
    }

    // The waiting sender's call once the output it waits on is low enough.
    std::function<void()> take_below() {
        std::function<void()> fn;
        // With below_limit 100 and 150 output bytes queued, taking 30 leaves 120 and the call
        // stays; taking 40 more leaves 80 and it is handed out. A gone receiver releases it
        // whatever the count.
        if (below && (output_bytes <= below_limit || receiver_gone)) fn.swap(below);
        return fn;
    }
};

// Events and secrets count as 0, so they never hold an output sender back.
std::size_t output_size(const SessionMessage& message) {
    const auto* output = std::get_if<MessageOutput>(&message);
    return output ? output->bytes.size() : 0;
}

}  // namespace detail

// Not copyable, so the destructor runs once per channel. It wakes a waiting receiver, which would
// otherwise not learn of the end; messages already queued can still be taken.
struct MessageSender::Link {
    Link(std::shared_ptr<detail::MessageQueue> q, std::uint64_t id) : queue(std::move(q)), session(id) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    std::shared_ptr<detail::MessageQueue> queue;
    const std::uint64_t session;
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

namespace {

// Queues the message; the output bytes waiting then (0 when the receiver is gone).
std::size_t send_to(detail::MessageQueue& queue, SessionMessage message) {
    std::function<void()> ready;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.receiver_gone) return 0;
        // The size must be read before the message is moved into the queue.
        queue.output_bytes += detail::output_size(message);
        queue.items.push_back(std::move(message));
        waiting = queue.output_bytes;
        ready = queue.take_ready();
    }
    if (ready) ready();
    return waiting;
}

}  // namespace

void MessageSender::event(kelvo::payload::SessionEvent event) const {
    // A sender already let go of belongs to no session: nothing to tell.
    if (!link_) return;
    // Logged first because the send moves the event away; the line is written even if the receiver
    // is gone.
    log_session_event(link_->session, event);
    send(MessageEvent{std::move(event)});
}

void MessageSender::log_debug(std::string_view text) const {
    if (link_) log_session_line(link_->session, LogLevel::Debug, text);
}

void MessageSender::send(SessionMessage message) const {
    if (link_) send_to(*link_->queue, std::move(message));
}

std::size_t MessageSender::send_output(std::string bytes) const {
    return link_ ? send_to(*link_->queue, MessageOutput{std::move(bytes)}) : 0;
}

std::size_t MessageSender::queued_output() const {
    if (!link_) return 0;
    auto& queue = *link_->queue;
    std::lock_guard lock(queue.mutex);
    return queue.output_bytes;
}

void MessageSender::when_output_at_most(std::size_t limit, std::function<void()> below) const {
    if (link_) {
        auto& queue = *link_->queue;
        std::lock_guard lock(queue.mutex);
        // The check and the registration share one lock, so a take cannot slip between them and
        // leave the call waiting for a moment already past.
        if (queue.output_bytes > limit && !queue.receiver_gone) {
            queue.below_limit = limit;
            queue.below = std::move(below);
            return;
        }
    }
    below();
}

MessageReceiver& MessageReceiver::operator=(MessageReceiver&& other) noexcept {
    if (this != &other) {
        // The old channel is closed as destruction would close it. Without the self check, a
        // receiver assigned to itself would discard its own queue.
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
    std::function<void()> below;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        // Swapped out so that the messages are destroyed after the lock is released.
        discarded.swap(queue_->items);
        queue_->output_bytes = 0;
        queue_->ready = nullptr;
        below = queue_->take_below();
    }
    queue_.reset();
    // A sender waiting for room waits no longer: nothing will be taken.
    if (below) below();
}

Take MessageReceiver::try_receive(SessionMessage& out) {
    if (!queue_) return Take::Ended;
    std::function<void()> below;
    {
        std::lock_guard lock(queue_->mutex);
        // The end is reported only for an empty queue, so what was sent before the last sender
        // went is still delivered.
        if (queue_->items.empty()) return queue_->ended ? Take::Ended : Take::Empty;
        out = std::move(queue_->items.front());
        queue_->items.pop_front();
        KELVO_INVARIANT(queue_->output_bytes >= detail::output_size(out),
                        "output_bytes counts every output message queued");
        queue_->output_bytes -= detail::output_size(out);
        below = queue_->take_below();
    }
    if (below) below();
    return Take::Message;
}

void MessageReceiver::when_ready(std::function<void()> ready) {
    if (!queue_) {
        ready();
        return;
    }
    {
        std::lock_guard lock(queue_->mutex);
        // Checked under the lock that senders take, so a message cannot arrive unnoticed between
        // this test and the registration.
        if (queue_->items.empty() && !queue_->ended) {
            queue_->ready = std::move(ready);
            return;
        }
    }
    ready();
}

MessageChannel message_channel(std::uint64_t session) {
    MessageChannel channel;
    auto queue = std::make_shared<detail::MessageQueue>();
    channel.receiver.queue_ = queue;
    channel.sender.link_ = std::make_shared<MessageSender::Link>(queue, session);
    return channel;
}

}  // namespace kelvo::app::sessions
