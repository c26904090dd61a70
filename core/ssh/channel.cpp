/*
 * Carries a channel owner's calls to the connection that holds the library's channel, and bounds
 * how many bytes may queue for sending. Server requests go through one template that repeats the
 * library call until an answer comes, then turns the return code into a result. Writes, end of
 * data and close are queued through the connection under the channel's id, which keeps them in
 * order. For send, the caller first takes room in a SendRoom shared with the connection, so a slow
 * server blocks the sender and not the connection's thread.
 */
#include "core/ssh/channel.h"

#include <algorithm>

#include "core/ssh/connection.h"

namespace kelvo::ssh {
namespace {

// A denial is a normal outcome here, so callers can tell a server that said no from a broken
// session. SSH_AGAIN must be filtered out before, as request() does; here it would count as an
// error.
Result<Channel::RequestOutcome> request_outcome(ssh_session session, int rc) {
    if (rc == SSH_OK) return Channel::RequestOutcome::Sent;
    if (ssh_get_error_code(session) == SSH_REQUEST_DENIED) return Channel::RequestOutcome::Refused;
    return std::unexpected(library_error(session));
}

// For requests the caller can't do without: a denial comes back as an error like every other
// failure.
Result<void> request_sent(ssh_session session, int rc) {
    if (rc != SSH_OK) return std::unexpected(library_error(session));
    return {};
}

}  // namespace

// The limit is checked before the bytes are added, so one call may overshoot it: with 3 MiB
// queued, a take of 2 MiB passes at once and leaves 5 MiB, and the next one waits. This also lets
// a single message larger than the limit through.
Result<void> SendRoom::take(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || queued_ < default_send_limit; });
    if (failed_) return std::unexpected(*failed_);
    queued_ += bytes;
    most_ = std::max(most_, queued_);
    return {};
}

void SendRoom::release(std::size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    // Senders wait only at or above the limit, so only a release that crosses it has anyone to
    // wake: from 5 MiB to 3 MiB notifies, from 3 MiB to 2 MiB does not.
    const bool was_full = queued_ >= default_send_limit;
    queued_ -= std::min(queued_, bytes);
    if (was_full && queued_ < default_send_limit) changed_.notify_all();
}

void SendRoom::fail(const Error& error, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    queued_ -= std::min(queued_, bytes);
    if (!failed_) failed_ = error;
    // Wakes every waiting sender even if there is still no room, since the failure alone ends
    // their wait.
    changed_.notify_all();
}

std::size_t SendRoom::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

std::size_t SendRoom::most_queued() const {
    std::lock_guard lock(mutex_);
    return most_;
}

Channel::Channel(std::shared_ptr<Connection> connection, std::uint64_t id,
                 std::shared_ptr<ChannelInbox> inbox, std::shared_ptr<SendRoom> room)
    : connection_(std::move(connection)), id_(id), inbox_(std::move(inbox)), room_(std::move(room)) {}

Channel::~Channel() {
    connection_->release_channel(id_);
}

Result<ssh_channel> Channel::raw() const {
    return connection_->raw_channel(id_);
}

// A channel request that waits for the server's answer. While the answer is
// due the library keeps the request's state in the channel and a later call
// of the same function only looks for the answer, so `call` is simply made
// again after each poll.
template <class T>
Result<T> Channel::request(std::function<int(ssh_channel)> call, Result<T> (*outcome)(ssh_session, int),
                           std::optional<Clock::time_point> deadline) {
    return connection_->run_until_answered<T>(
        [this, call = std::move(call), outcome](ssh_session session) -> std::optional<Result<T>> {
            // Looked up again on each try, because the channel may be gone since the last poll.
            auto channel = raw();
            if (!channel) return std::unexpected(channel.error());
            const int rc = connection_->ask_server([&] { return call(*channel); });
            // An empty result means no answer yet, and keeps the connection polling until the
            // deadline.
            if (rc == SSH_AGAIN) return std::nullopt;
            return outcome(session, rc);
        },
        deadline);
}

Result<Channel::RequestOutcome> Channel::request_exec(const std::string& command,
                                                      std::optional<Clock::time_point> deadline) {
    return request<RequestOutcome>(
        [&command](ssh_channel channel) { return ssh_channel_request_exec(channel, command.c_str()); },
        &request_outcome, deadline);
}

Result<Channel::RequestOutcome> Channel::request_subsystem(const std::string& name) {
    return request<RequestOutcome>(
        [&name](ssh_channel channel) { return ssh_channel_request_subsystem(channel, name.c_str()); },
        &request_outcome);
}

Result<Channel::RequestOutcome> Channel::request_agent_forwarding() {
    return request<RequestOutcome>(
        [](ssh_channel channel) { return ssh_channel_request_auth_agent(channel); }, &request_outcome);
}

Result<void> Channel::request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows) {
    return request<void>(
        [&term, cols, rows](ssh_channel channel) {
            return ssh_channel_request_pty_size(channel, term.c_str(), static_cast<int>(cols),
                                                static_cast<int>(rows));
        },
        &request_sent);
}

Result<void> Channel::request_shell() {
    return request<void>([](ssh_channel channel) { return ssh_channel_request_shell(channel); },
                         &request_sent);
}

Result<void> Channel::change_pty_size(std::uint32_t cols, std::uint32_t rows) {
    // With no answer to wait for, one run on the connection's thread is enough.
    return connection_->run<void>([this, cols, rows](ssh_session session) -> Result<void> {
        ssh_channel channel = TRY(raw());
        if (ssh_channel_change_pty_size(channel, static_cast<int>(cols), static_cast<int>(rows)) != SSH_OK)
            return std::unexpected(library_error(session));
        return {};
    });
}

Result<void> Channel::write(std::string_view bytes) {
    return connection_->send_out(id_, OutKind::Data, bytes, true);
}

Result<void> Channel::write_in_pieces(std::string_view bytes, std::size_t piece) {
    return connection_->send_out(id_, OutKind::Data, bytes, true, piece);
}

Result<void> Channel::send_eof() {
    return connection_->send_out(id_, OutKind::Eof, {}, true);
}

Result<bool> Channel::poll_open() {
    return connection_->run<bool>([this](ssh_session session) -> Result<bool> {
        ssh_channel channel = TRY(raw());
        if (ssh_channel_is_open(channel)) return true;
        // While the channel is opening the call only looks at the packets
        // that arrived; the destination given here is not sent again.
        int rc = SSH_OK;
        {
            // Without this the open call could wait for the server and hold up the connection's
            // other channels.
            NonBlocking unblocked(session);
            rc = ssh_channel_open_forward(channel, "", 0, "", 0);
        }
        if (rc == SSH_OK) return true;
        if (rc == SSH_AGAIN) return false;
        return std::unexpected(library_error(session));
    });
}

void Channel::stop_writes() {
    connection_->stop_writes(id_);
}

void Channel::close() {
    (void)connection_->send_out(id_, OutKind::Close, {}, false);
}

Result<void> Channel::send(std::string bytes) {
    // Waits on the caller's thread and must come before the hand-over, or the bytes would queue
    // uncounted. After a failure nothing is handed over.
    TRY(room_->take(bytes.size()));
    return connection_->send_owned(id_, room_, std::move(bytes));
}

Result<void> Channel::read_on_connection(ChannelReader reader) {
    return connection_->run<void>([this, reader = std::move(reader)](ssh_session) mutable -> Result<void> {
        connection_->set_reader(id_, std::move(reader));
        return {};
    });
}

Result<std::size_t> Channel::most_kept_bytes() {
    return connection_->most_kept_bytes(id_);
}

}  // namespace kelvo::ssh
