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
#include "core/files/unique_fd.h"
#include "core/ssh/channel.h"
#include "core/ssh/channel_inbox.h"
#include "core/ssh/channel_slot.h"

namespace kelvo::ssh {

// The library's last error on the session.
Error library_error(ssh_session session);

// For library calls on the connection's thread that must not wait for the
// server: what they send stays in the library's buffer, which the loop's
// poll writes out as the socket takes it.
class NonBlocking {
  public:
    explicit NonBlocking(ssh_session session);
    ~NonBlocking();
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

  private:
    ssh_session session_;
    bool was_blocking_;
};

struct KeepaliveRule {
    std::chrono::milliseconds interval{15000};
    int max_unanswered = 2;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Takes a fresh libssh session (options set, not yet connected) and
    // starts the owning thread.
    // socket is the session's, owned from here on: libssh does not close a
    // socket it was handed on a normal end, so the connection shuts it once
    // its thread ends and closes it with the session.
    static std::shared_ptr<Connection> start(ssh_session session, files::UniqueFd socket,
                                             KeepaliveRule keepalive = {});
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

    // Runs a library call that waits for the server's answer (a sign-in
    // step): once the loop polls, the call goes without blocking and is made
    // again after each poll until the library has the answer, so that the
    // server's disconnect or a closed socket ends it at once instead of
    // leaving the library waiting. A call still unanswered after `limit`
    // fails with Timeout; one the connection's end cut short, with
    // end_error().
    template <class T>
    Result<T> request(std::function<std::optional<Result<T>>(ssh_session)> step,
                      std::chrono::milliseconds limit) {
        auto answer = run_until_answered<T>(
            [this, step = std::move(step)](ssh_session session) -> std::optional<Result<T>> {
                if (closed_) return Result<T>(std::unexpected(Error::of(ErrorKind::SessionClosed)));
                std::optional<NonBlocking> unblocked;
                if (answers_polled()) unblocked.emplace(session);
                return step(session);
            },
            Clock::now() + limit);
        if (!answer && answer.error().kind() == ErrorKind::SessionClosed) return std::unexpected(end_error());
        return answer;
    }

    // Why the connection ended: the library's word when the server ended it
    // (its disconnect, or the socket closed), else SessionClosed.
    Error end_error() const;

    // From now on the thread reads the connection's packets between jobs and
    // keeps it alive (after the handshake; before it the jobs drive libssh).
    void begin_polling();

    // The keepalive rule applies from now on: before the login succeeds the
    // server is silent while a prompt waits for the user, and global
    // requests belong to the authenticated connection.
    void mark_authenticated() { authenticated_ = true; }

    // Where a session channel goes when the server refuses a further one on
    // this connection (a server that allows one session per connection): a
    // connection of its own to the same server, made by `make` on the first
    // refusal (once: a failed attempt is not repeated, so that a server is
    // not asked to sign in again and again), given the same maker for its
    // own refusals, and ended with this connection.
    using SpareMaker = std::function<Result<std::shared_ptr<Connection>>()>;
    void set_spare_maker(SpareMaker make);

    // Where a session channel may go.
    enum class Place : std::uint8_t {
        AnyConnection,  // a spare connection when this one is refused
        ThisConnection,
    };

    // Opens a session channel whose messages go to an inbox holding at most
    // inbox_limit data bytes.
    // With a deadline, an open the server has not answered by then is Timeout.
    Result<std::unique_ptr<Channel>> open_session_channel(
        std::size_t inbox_limit = default_inbox_limit,
        std::optional<Clock::time_point> deadline = std::nullopt, Place place = Place::AnyConnection);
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
    // Waits at most `limit` for the connection to be gone; true once it is.
    bool wait_closed(std::chrono::steady_clock::duration limit);
    // True once the connection is gone or its server has closed the socket,
    // seen without reading it: before the loop polls, nothing else would
    // notice a server that hangs up while a prompt waits. Any thread.
    bool peer_gone() const;
    // True when the keepalive rule dropped it.
    bool dropped_by_keepalive_for_tests() const { return keepalive_dropped_.load(); }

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
    Result<std::uint64_t> bytes_received_for_tests();
    // "host:port" of the server, as the session was told to reach it.
    Result<std::string> peer_address();

    // Gives the connection up without a disconnect message (a time limit
    // passed or the owner cancelled); waiting channel readers are released.
    void drop();

  private:
    friend class Channel;

    Connection(ssh_session session, files::UniqueFd socket, KeepaliveRule keepalive);
    bool post(std::function<void(ssh_session)> job);
    void loop();
    void run_jobs();
    void keepalive_tick();
    // One keepalive probe of a silent interval.
    void send_probe();
    void mark_closed();
    void release_channel(std::uint64_t id);
    // A new channel and its slot, not opened yet; null when the library
    // made no channel. Every channel of the connection is made here.
    ChannelSlot* add_slot(std::shared_ptr<ChannelInbox> inbox, std::shared_ptr<SendRoom> room = nullptr);
    // Null once the channel is gone. On the connection's thread, as are the
    // two below.
    ChannelSlot* find_slot(std::uint64_t id);
    Result<ssh_channel> raw_channel(std::uint64_t id);
    Result<std::size_t> most_kept_bytes(std::uint64_t id);
    // Queues a channel's outgoing traffic (see OutKind).
    // wait: the caller blocks until the item went to the library (or failed);
    // bytes must stay valid until then.
    // piece: the most bytes handed to the library in one write (0: no cap).
    Result<void> send_out(std::uint64_t id, OutKind kind, std::string_view bytes, bool wait,
                          std::size_t piece = 0);
    // Data the connection owns from here on, not waited for.
    Result<void> send_owned(std::uint64_t id, const std::shared_ptr<SendRoom>& room, std::string bytes);
    // Puts the item behind the channel's earlier ones, or fails it when the
    // channel takes no more; `room` is told of owned bytes whose channel has
    // gone already.
    void queue_out(std::uint64_t id, Outgoing item, const std::shared_ptr<SendRoom>& room);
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
    // Makes a library call that waits for the server's answer; once answers
    // are polled it returns SSH_AGAIN instead of waiting, and the step that
    // made it is called again after the next poll.
    template <class Call>
    int ask_server(Call call) {
        std::optional<NonBlocking> unblocked;
        if (answers_polled()) unblocked.emplace(session_);
        return call();
    }

    static ssh_channel on_agent_open(ssh_session session, void* user);

    bool socket_still_ours() const;

    using SpareResult = Result<std::shared_ptr<Connection>>;
    // The spare connection, made on first need; `refusal` is the answer
    // when there is none to be had.
    SpareResult spare_connection(const Error& refusal);
    // Ends the spare (now, or as soon as it is made) and keeps new ones out.
    void end_spare(bool drop);

    ssh_session session_;
    files::UniqueFd socket_;
    // The socket's identity, told apart from a later file given the same number.
    unsigned long socket_inode_ = 0;
    AgentHooks agent_hooks_;
    ssh_callbacks_struct session_callbacks_{};
    KeepaliveRule keepalive_;
    files::UniqueFd wake_;
    ssh_event event_ = nullptr;
    ssh_counter_struct socket_counter_{};
    ssh_counter_struct raw_counter_{};

    std::mutex jobs_mutex_;
    std::deque<std::function<void(ssh_session)>> jobs_;
    bool accepting_ = true;

    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    // Told when closed_ turns true, for wait_closed.
    std::mutex closed_mutex_;
    std::condition_variable closed_wake_;
    std::atomic<bool> keepalive_dropped_{false};
    std::atomic<bool> polling_{false};
    std::atomic<bool> authenticated_{false};
    // The spare connection of refused session channels. Held for a look or
    // a swap only; the making itself runs without it.
    std::mutex spare_mutex_;
    SpareMaker spare_maker_;
    std::optional<std::shared_future<SpareResult>> spare_;
    bool spare_ended_ = false;

    // The library's text when the server ended the connection.
    mutable std::mutex end_mutex_;
    std::optional<std::string> ended_by_server_;

    // Owned by the connection's thread only, which loop() notes in
    // loop_thread_ before it runs any job.
    std::thread::id loop_thread_;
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

}  // namespace kelvo::ssh
