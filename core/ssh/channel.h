#pragma once
// The handle a channel's owner holds: requests, writes and the channel's
// inbox. Every library call it makes runs on the connection's thread.

#include <libssh/libssh.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/ssh/channel_inbox.h"

namespace kelvo::ssh {

class Connection;

// Reads a channel's output on the connection's thread instead of through its
// inbox: for a protocol whose messages are cheap to cut apart and wanted at
// once, which saves a thread in between. Neither call may block.
struct ChannelReader {
    // The channel's output (not its error output) in order, as it comes.
    std::function<void(std::string_view)> data;
    // Once, when nothing more will come: none when the channel or the
    // connection ended, the failure when bytes handed over with
    // Channel::send could not go out (their answers will never come).
    std::function<void(std::optional<Error>)> ended;
};

// Bytes handed over with Channel::send that may wait in the connection for
// the server's window at once; past them the sender waits for room.
inline constexpr std::size_t default_send_limit = 4 * 1024 * 1024;

// The sender's side of Channel::send: what waits in the connection, and why
// sends fail from now on. Shared by the channel and the connection's thread.
class SendRoom {
  public:
    // Waits while the limit is reached, then counts the bytes in; the
    // failure that ended sending, if one did.
    Result<void> take(std::size_t bytes);
    // Bytes that went to the library.
    void release(std::size_t bytes);
    // Bytes that will never go; every later send fails with `error` (the
    // first failure told stays).
    void fail(const Error& error, std::size_t bytes);

    std::size_t queued() const;
    std::size_t most_queued() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t queued_ = 0;
    std::size_t most_ = 0;
    std::optional<Error> failed_;
};

// A channel of a connection. Operations run on the connection's thread;
// messages are read from the inbox on the caller's.
class Channel {
  public:
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    enum class RequestOutcome { Sent, Refused };
    // Sends the request and reads the server's answer (Timeout when none
    // came by the deadline).
    Result<RequestOutcome> request_exec(const std::string& command,
                                        std::optional<Clock::time_point> deadline = std::nullopt);
    Result<RequestOutcome> request_subsystem(const std::string& name);
    // Asks the server to forward its agent requests over this connection.
    Result<RequestOutcome> request_agent_forwarding();
    // A pseudo-terminal of the given type and size in characters (no pixel
    // size, no terminal modes).
    Result<void> request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows);
    Result<void> request_shell();
    // A window change; the server sends no answer.
    Result<void> change_pty_size(std::uint32_t cols, std::uint32_t rows);
    // Returns once the bytes went to the library, after every earlier write
    // of the channel: waits while the server's window is closed, but the
    // connection goes on serving its other work meanwhile. Fails when the
    // channel or the connection ends first.
    Result<void> write(std::string_view bytes);
    // The same, handed to the library in writes of at most `piece` bytes,
    // all in one trip to the connection's thread.
    Result<void> write_in_pieces(std::string_view bytes, std::size_t piece);
    // Fails the writes that have not gone out yet, the one under way
    // included, and every later one with Cancelled: the owner gives up
    // writing. A close still goes.
    void stop_writes();
    // The end of our data, sent after every earlier write.
    Result<void> send_eof();
    // For a channel still opening: true once the server accepted it, false
    // while it has not answered, the library's error when it refused.
    Result<bool> poll_open();
    // Sends a close once earlier writes went out; does not wait for it.
    void close();

    // Hands the bytes to the connection, after every earlier write, without
    // waiting for them to go out. Waits only while more than the channel's
    // send limit is queued already. A failure to send them later is told to
    // the channel's reader (see read_on_connection) and fails the next send.
    Result<void> send(std::string bytes);
    // From now on the channel's output goes to `reader`, on the connection's
    // thread, instead of the inbox (what the inbox holds goes first).
    Result<void> read_on_connection(ChannelReader reader);
    // Bytes handed over with send that have not gone to the library yet, and
    // the most that ever waited at once.
    std::size_t queued_bytes_for_tests() const { return room_->queued(); }
    std::size_t most_queued_bytes_for_tests() const { return room_->most_queued(); }
    // The most of one stream of the channel's output (its output or its error
    // output) the library held at once for want of room in the inbox.
    Result<std::size_t> most_kept_bytes();

    ChannelInbox& inbox() { return *inbox_; }
    std::shared_ptr<ChannelInbox> shared_inbox() { return inbox_; }

  private:
    friend class Connection;
    Channel(std::shared_ptr<Connection> connection, std::uint64_t id, std::shared_ptr<ChannelInbox> inbox,
            std::shared_ptr<SendRoom> room);
    Result<ssh_channel> raw() const;
    template <class T>
    Result<T> request(std::function<int(ssh_channel)> call, Result<T> (*outcome)(ssh_session, int),
                      std::optional<Clock::time_point> deadline = std::nullopt);

    std::shared_ptr<Connection> connection_;
    std::uint64_t id_;
    std::shared_ptr<ChannelInbox> inbox_;
    std::shared_ptr<SendRoom> room_;
};

}  // namespace kelvo::ssh
