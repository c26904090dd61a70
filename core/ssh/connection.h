#pragma once
// One SSH connection, owned by one thread. libssh is single-threaded per
// session, so every library call runs on the connection's own thread: other
// threads hand it jobs and wait for their results, and channel traffic comes
// back through per-channel inboxes. No lock is held across a network wait.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/error/error.h"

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
    std::size_t held_bytes() const;
    std::size_t most_held_bytes() const;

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

struct KeepaliveRule {
    std::chrono::milliseconds interval{15000};
    int max_unanswered = 2;
};

class Channel;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Takes a fresh libssh session (options set, not yet connected) and
    // starts the owning thread.
    // fd is the session's socket, owned from here on: libssh does not close a
    // socket it was handed on a normal end, so the connection shuts it once
    // its thread ends and closes it with the session.
    static std::shared_ptr<Connection> start(ssh_session session, int fd, KeepaliveRule keepalive = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs job on the connection's thread and waits for it. SessionClosed
    // when the connection has stopped.
    template <class T>
    Result<T> run(std::function<Result<T>(ssh_session)> job) {
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        if (!post([promise, job = std::move(job)](ssh_session session) { promise->set_value(job(session)); }))
            return std::unexpected(Error::of(ErrorKind::SessionClosed));
        return future.get();
    }

    // Runs step on the connection's thread and waits for its result. A step
    // that has none yet (the library waits for the server's answer) is called
    // again after each poll of the connection, so that a server that does not
    // answer holds up nothing else the connection does meanwhile: other
    // channels, jobs, the keepalive rule. SessionClosed when the connection
    // ends first.
    // With a deadline, a call still unanswered then fails with Timeout.
    template <class T>
    Result<T> run_until_answered(std::function<std::optional<Result<T>>(ssh_session)> step,
                                 std::optional<Clock::time_point> deadline = std::nullopt) {
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        auto shared = std::make_shared<std::function<std::optional<Result<T>>(ssh_session)>>(std::move(step));
        const bool posted = post([this, promise, shared, deadline](ssh_session session) {
            if (auto first = (*shared)(session)) {
                promise->set_value(std::move(*first));
                return;
            }
            pending_calls_.push_back(
                {[this, promise, shared] {
                     auto next = (*shared)(session_);
                     if (!next) return false;
                     promise->set_value(std::move(*next));
                     return true;
                 },
                 [promise](const Error& error) { promise->set_value(std::unexpected(error)); }, deadline});
        });
        if (!posted) return std::unexpected(Error::of(ErrorKind::SessionClosed));
        return future.get();
    }

    // From now on the thread reads the connection's packets between jobs and
    // keeps it alive (after the handshake; before it the jobs drive libssh).
    void begin_polling();

    // The keepalive rule applies from now on: before the login succeeds the
    // server is silent while a prompt waits for the user, and global
    // requests belong to the authenticated connection.
    void mark_authenticated() { authenticated_ = true; }

    // Opens a session channel whose messages go to an inbox holding at most
    // inbox_limit data bytes.
    // With a deadline, an open the server has not answered by then is Timeout.
    Result<std::unique_ptr<Channel>> open_session_channel(
        std::size_t inbox_limit = default_inbox_limit,
        std::optional<Clock::time_point> deadline = std::nullopt);
    // Asks the server for a "direct-tcpip" channel to host:port without
    // waiting for its answer, which Channel::poll_open collects: a slow
    // destination must not hold up the connection's other channels.
    Result<std::unique_ptr<Channel>> open_direct_tcpip_channel(const std::string& host, std::uint16_t port,
                                                               const std::string& originator,
                                                               std::uint16_t originator_port,
                                                               std::size_t inbox_limit = default_inbox_limit);

    // True once the connection is gone (closed by the server, dropped by the
    // keepalive rule, or disconnected).
    bool closed() const { return closed_.load(); }
    // True when the keepalive rule dropped it.
    bool dropped_by_keepalive() const { return keepalive_dropped_.load(); }

    // Sends a disconnect (by application) and stops the thread.
    void disconnect();
    // Forwarded-agent channels the server opens: wanted() decides at each
    // open (false refuses it); serve() gets each accepted channel's id and
    // inbox on the connection's thread and must not block.
    struct AgentHooks {
        std::function<bool()> wanted;
        std::function<void(std::uint64_t id, std::shared_ptr<ChannelInbox> inbox)> serve;
    };
    void set_agent_hooks(AgentHooks hooks);
    // Channel operations by id, for servers of channels the peer opened;
    // they behave as Channel::write and Channel::close.
    Result<void> channel_write(std::uint64_t id, std::string_view bytes);
    void channel_close(std::uint64_t id);
    void channel_release(std::uint64_t id) { release_channel(id); }

    // Bytes received from the server so far, counted on the socket.
    Result<std::uint64_t> bytes_received();
    // "host:port" of the server, as the session was told to reach it.
    Result<std::string> peer_address();

    // Gives the connection up without a disconnect message (a time limit
    // passed or the owner cancelled); waiting channel readers are released.
    void drop();

  private:
    friend class Channel;
    struct ChannelSlot;
    struct SendRoom;

    Connection(ssh_session session, int fd, KeepaliveRule keepalive);
    bool post(std::function<void(ssh_session)> job);
    void loop();
    void run_jobs();
    void keepalive_tick();
    // One keepalive probe of a silent interval.
    void send_probe();
    void mark_closed();
    void release_channel(std::uint64_t id);
    std::unique_ptr<ChannelSlot> make_slot(ssh_channel channel, std::shared_ptr<ChannelInbox> inbox,
                                           std::uint64_t id, std::shared_ptr<SendRoom> room = nullptr);
    // Moves what a held channel kept back into its inbox as room allows.
    void refill(std::uint64_t id);
    // Outgoing traffic of a channel: queued on the connection's thread and
    // handed to the library as the server's window allows, so that the
    // thread never waits for a window and goes on reading meanwhile.
    enum class OutKind { Data, Eof, Close };
    // wait: the caller blocks until the item went to the library (or failed);
    // bytes must stay valid until then.
    // piece: the most bytes handed to the library in one write (0: no cap).
    Result<void> send_out(std::uint64_t id, OutKind kind, std::string_view bytes, bool wait,
                          std::size_t piece = 0);
    // Data the connection owns from here on, not waited for.
    Result<void> send_owned(std::uint64_t id, const std::shared_ptr<SendRoom>& room, std::string bytes);
    void set_reader(std::uint64_t id, ChannelReader reader);
    void drain(ChannelSlot& slot);
    void stop_writes(std::uint64_t id);
    void drain_all();
    // Calls that wait for the server's answer (see run_until_answered).
    struct PendingCall {
        std::function<bool()> step;  // true once answered
        std::function<void(const Error&)> fail;
        std::optional<Clock::time_point> deadline;
    };
    void run_pending_calls();
    // Whether library calls may return before the server answers: only once
    // the loop polls the connection, which then calls them again.
    bool answers_polled() const { return polling_.load(); }

    static ssh_channel on_agent_open(ssh_session session, void* user);

    bool socket_still_ours() const;

    ssh_session session_;
    int socket_fd_;
    // The socket's identity, told apart from a later file given the same number.
    unsigned long socket_inode_ = 0;
    AgentHooks agent_hooks_;
    ssh_callbacks_struct session_callbacks_{};
    KeepaliveRule keepalive_;
    int wake_fd_ = -1;
    ssh_event event_ = nullptr;
    ssh_counter_struct socket_counter_{};
    ssh_counter_struct raw_counter_{};

    std::mutex jobs_mutex_;
    std::deque<std::function<void(ssh_session)>> jobs_;
    bool accepting_ = true;

    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> keepalive_dropped_{false};
    std::atomic<bool> polling_{false};
    std::atomic<bool> authenticated_{false};

    // Owned by the connection's thread only.
    std::map<std::uint64_t, std::unique_ptr<ChannelSlot>> channels_;
    std::deque<PendingCall> pending_calls_;
    std::uint64_t next_channel_ = 1;
    std::uint64_t last_in_bytes_ = 0;
    int unanswered_ = 0;
    // When the last byte from the server was seen: silence counts from here.
    Clock::time_point last_heard_{};
    // Small sends joined into one write (see drain).
    std::string joined_;

    std::thread thread_;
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
    std::size_t queued_bytes() const;
    std::size_t most_queued_bytes() const;
    // The most of the channel's output the library held at once for want of
    // room in the inbox.
    Result<std::size_t> most_kept_bytes();

    ChannelInbox& inbox() { return *inbox_; }
    std::shared_ptr<ChannelInbox> shared_inbox() { return inbox_; }

  private:
    friend class Connection;
    Channel(std::shared_ptr<Connection> connection, std::uint64_t id, std::shared_ptr<ChannelInbox> inbox,
            std::shared_ptr<Connection::SendRoom> room)
        : connection_(std::move(connection)), id_(id), inbox_(std::move(inbox)), room_(std::move(room)) {}
    Result<ssh_channel> raw(ssh_session session) const;
    template <class T>
    Result<T> request(std::function<int(ssh_channel)> call, Result<T> (*outcome)(ssh_session, int),
                      std::optional<Clock::time_point> deadline = std::nullopt);

    std::shared_ptr<Connection> connection_;
    std::uint64_t id_;
    std::shared_ptr<ChannelInbox> inbox_;
    std::shared_ptr<Connection::SendRoom> room_;
};

}  // namespace kelvo::ssh
