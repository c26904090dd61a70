#include "core/ssh/connection.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/error/invariant.h"
#include "core/error/log.h"

namespace kelvo::ssh {
namespace {

// The thread wakes at least this often to run the keepalive rule.
constexpr int poll_slice_ms = 500;

// Small sends waiting one behind the other go to the library as one write
// (one packet, one system call) up to this size.
constexpr std::size_t joined_send = 32 * 1024;

}  // namespace

Error library_error(ssh_session session) {
    return Error::ssh(ssh_get_error(session));
}

NonBlocking::NonBlocking(ssh_session session)
    : session_(session), was_blocking_(ssh_is_blocking(session) != 0) {
    ssh_set_blocking(session_, 0);
}

NonBlocking::~NonBlocking() {
    ssh_set_blocking(session_, was_blocking_ ? 1 : 0);
}

ChannelSlot* Connection::add_slot(std::shared_ptr<ChannelInbox> inbox, std::shared_ptr<SendRoom> room) {
    KELVO_INVARIANT(std::this_thread::get_id() == loop_thread_,
                    "slots are touched on the connection's thread only");
    ssh_channel channel = ssh_channel_new(session_);
    if (!channel) return nullptr;
    auto slot = std::make_unique<ChannelSlot>();
    slot->id = next_channel_++;
    slot->channel = channel;
    slot->inbox = std::move(inbox);
    slot->room = std::move(room);
    slot->callbacks.userdata = slot.get();
    slot->callbacks.channel_data_function = &ChannelSlot::on_data;
    slot->callbacks.channel_eof_function = &ChannelSlot::on_eof;
    slot->callbacks.channel_close_function = &ChannelSlot::on_close;
    slot->callbacks.channel_exit_status_function = &ChannelSlot::on_exit_status;
    ssh_callbacks_init(&slot->callbacks);
    ssh_set_channel_callbacks(channel, &slot->callbacks);
    // Jobs run before the connection's thread ends, so the raw pointer in
    // the job outlives it; the weak one only keeps a gone connection out.
    slot->inbox->on_room([weak = weak_from_this(), id = slot->id] {
        if (auto connection = weak.lock())
            connection->post([raw = connection.get(), id](ssh_session) {
                if (ChannelSlot* found = raw->find_slot(id)) found->refill();
            });
    });
    ChannelSlot* made = slot.get();
    channels_[made->id] = std::move(slot);
    return made;
}

ChannelSlot* Connection::find_slot(std::uint64_t id) {
    KELVO_INVARIANT(std::this_thread::get_id() == loop_thread_,
                    "slots are touched on the connection's thread only");
    auto found = channels_.find(id);
    return found == channels_.end() ? nullptr : found->second.get();
}

Result<ssh_channel> Connection::raw_channel(std::uint64_t id) {
    ChannelSlot* slot = find_slot(id);
    if (!slot) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    return slot->channel;
}

Result<std::size_t> Connection::most_kept_bytes(std::uint64_t id) {
    return run<std::size_t>([this, id](ssh_session) -> Result<std::size_t> {
        ChannelSlot* slot = find_slot(id);
        if (!slot) return std::unexpected(Error::of(ErrorKind::SessionClosed));
        return slot->most_kept;
    });
}

std::shared_ptr<Connection> Connection::start(ssh_session session, files::UniqueFd socket,
                                              KeepaliveRule keepalive) {
    std::shared_ptr<Connection> connection(new Connection(session, std::move(socket), keepalive));
    connection->thread_ = std::thread([raw = connection.get()] { raw->loop(); });
    return connection;
}

Connection::Connection(ssh_session session, files::UniqueFd socket, KeepaliveRule keepalive)
    : session_(session),
      socket_(std::move(socket)),
      keepalive_(keepalive),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    ssh_set_counters(session_, &socket_counter_, &raw_counter_);
    struct stat status {};
    if (::fstat(socket_.get(), &status) == 0) socket_inode_ = status.st_ino;
}

bool Connection::socket_still_ours() const {
    // libssh closes the socket itself after some read errors, and the number
    // may then name another file: only the same socket is ours to end.
    struct stat status {};
    return socket_inode_ != 0 && ::fstat(socket_.get(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_ino == socket_inode_;
}

bool Connection::peer_gone() const {
    if (closed_ || !socket_still_ours()) return true;
    pollfd entry{socket_.get(), POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

Connection::~Connection() {
    disconnect();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    channels_.clear();
    if (event_) {
        // Freeing the event frees its polls but not the library's own record
        // of a descriptor's callback: that goes with the descriptor's removal.
        ssh_event_remove_fd(event_, wake_.get());
        ssh_event_free(event_);
    }
    ssh_free(session_);
    if (socket_still_ours())
        socket_.reset();
    else
        (void)socket_.release();  // closed by libssh: the number is not ours any more
}

bool Connection::post(std::function<void(ssh_session)> job) {
    {
        std::lock_guard lock(jobs_mutex_);
        if (!accepting_) return false;
        jobs_.push_back(std::move(job));
        // A queue that held jobs already was announced when its first came,
        // and the thread runs jobs until the queue is empty.
        if (jobs_.size() > 1) return true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    return true;
}

Error Connection::end_error() const {
    std::lock_guard lock(end_mutex_);
    if (ended_by_server_) return Error::ssh(*ended_by_server_);
    if (keepalive_dropped_) return Error::of(ErrorKind::Timeout);
    return Error::of(ErrorKind::SessionClosed);
}

void Connection::begin_polling() {
    post([this](ssh_session session) {
        event_ = ssh_event_new();
        // The wake-up descriptor only interrupts the poll; jobs run from the
        // loop, never from inside a library call that happens to poll.
        ssh_event_add_fd(
            event_, wake_.get(), POLLIN,
            [](socket_t fd, int, void*) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(fd, &count, sizeof count);
                return 0;
            },
            nullptr);
        ssh_event_add_session(event_, session);
        last_in_bytes_ = socket_counter_.in_bytes;
        last_heard_ = Clock::now();
        polling_ = true;
    });
}

void Connection::run_jobs() {
    for (;;) {
        std::function<void(ssh_session)> job;
        {
            std::lock_guard lock(jobs_mutex_);
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(session_);
    }
}

bool Connection::wait_closed(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(closed_mutex_);
    return closed_wake_.wait_for(lock, limit, [this] { return closed_.load(); });
}

void Connection::mark_closed() {
    {
        std::lock_guard lock(closed_mutex_);
        closed_ = true;
    }
    closed_wake_.notify_all();
    // Disconnecting makes libssh free every channel, so the slots go first,
    // each freeing its channel with its callbacks removed.
    channels_.clear();
    std::deque<PendingCall> unanswered;
    unanswered.swap(pending_calls_);
    for (auto& call : unanswered) call.fail(Error::of(ErrorKind::SessionClosed));
}

void Connection::run_pending_calls() {
    // A step only polls without waiting and never queues another call.
    const auto now = Clock::now();
    for (std::size_t i = 0; i < pending_calls_.size();) {
        auto& call = pending_calls_[i];
        const std::size_t calls = pending_calls_.size();
        bool answered = call.step();
        KELVO_INVARIANT(pending_calls_.size() == calls, "a pending call's step queues no other call");
        if (!answered && call.deadline && now >= *call.deadline) {
            call.fail(Error::of(ErrorKind::Timeout));
            answered = true;
        }
        if (answered)
            pending_calls_.erase(pending_calls_.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void Connection::keepalive_tick() {
    const auto now = Clock::now();
    // Any byte from the server counts as an answer (libssh consumes the
    // keepalive replies itself), and silence is counted from the last one.
    if (!authenticated_ || socket_counter_.in_bytes != last_in_bytes_) {
        last_in_bytes_ = socket_counter_.in_bytes;
        last_heard_ = now;
        unanswered_ = 0;
        return;
    }
    if (now - last_heard_ < keepalive_.interval * (unanswered_ + 1)) return;
    if (++unanswered_ > keepalive_.max_unanswered) {
        keepalive_dropped_ = true;
        mark_closed();
        ssh_silent_disconnect(session_);
        return;
    }
    send_probe();
}

void Connection::send_probe() {
    NonBlocking unblocked(session_);
    // The first call collects an earlier request's answer, if one came, and
    // the second sends a fresh request; a request still unanswered makes
    // both do nothing.
    const auto sent_before = raw_counter_.out_packets;
    ssh_send_keepalive(session_);
    if (raw_counter_.out_packets == sent_before) ssh_send_keepalive(session_);
    if (raw_counter_.out_packets != sent_before) return;
    // libssh keeps one global request at a time and waits for the earlier
    // keepalive's answer: this interval's probe is a session channel open
    // instead, which the server answers too and the library follows per
    // channel. The channel goes as soon as it is answered.
    ChannelSlot* probe = add_slot(std::make_shared<ChannelInbox>());
    if (!probe) return;
    auto answered = [this, id = probe->id] {
        ChannelSlot* slot = find_slot(id);
        if (!slot) return true;
        int rc;
        {
            NonBlocking again(session_);
            rc = ssh_channel_open_session(slot->channel);
        }
        if (rc == SSH_AGAIN) return false;
        channels_.erase(id);
        return true;
    };
    // The first call sends the open.
    if (!answered()) pending_calls_.push_back({std::move(answered), [](const Error&) {}, std::nullopt});
}

void Connection::loop() {
    loop_thread_ = std::this_thread::get_id();
    while (!stop_) {
        run_jobs();
        if (stop_) break;
        if (polling_ && !closed_) {
            drain_all();
            ssh_event_dopoll(event_, poll_slice_ms);
            if (!ssh_is_connected(session_) || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
                {
                    std::lock_guard lock(end_mutex_);
                    const char* said = ssh_get_error(session_);
                    ended_by_server_ = said && *said ? said : "the server closed the connection";
                }
                mark_closed();
            } else {
                // What the poll read may have opened a window, or answered a call.
                drain_all();
                run_pending_calls();
                keepalive_tick();
            }
        } else {
            pollfd entry{wake_.get(), POLLIN, 0};
            if (::poll(&entry, 1, poll_slice_ms) > 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
            }
        }
    }
    {
        std::lock_guard lock(jobs_mutex_);
        accepting_ = false;
    }
    run_jobs();
    mark_closed();
    // The server hears the end at once even while callers still hold the
    // connection; a disconnect queued in non-blocking mode may never be sent.
    if (socket_still_ours()) ::shutdown(socket_.get(), SHUT_RDWR);
}

void Connection::disconnect() {
    end_spare(false);
    if (!thread_.joinable()) return;
    post([this](ssh_session session) {
        mark_closed();
        if (ssh_is_connected(session)) ssh_disconnect(session);
        stop_ = true;
    });
}

void Connection::set_agent_hooks(AgentHooks hooks) {
    post([this, hooks = std::move(hooks)](ssh_session session) mutable {
        agent_hooks_ = std::move(hooks);
        session_callbacks_.userdata = this;
        session_callbacks_.channel_open_request_auth_agent_function = &Connection::on_agent_open;
        ssh_callbacks_init(&session_callbacks_);
        ssh_set_callbacks(session, &session_callbacks_);
    });
}

ssh_channel Connection::on_agent_open(ssh_session, void* user) {
    auto* self = static_cast<Connection*>(user);
    // Returning no channel makes the library refuse the open; the
    // connection goes on either way.
    if (!self->agent_hooks_.wanted || !self->agent_hooks_.wanted()) return nullptr;
    auto inbox = std::make_shared<ChannelInbox>();
    ChannelSlot* slot = self->add_slot(inbox);
    if (!slot) return nullptr;
    self->agent_hooks_.serve(slot->id, std::move(inbox));
    return slot->channel;
}

Result<void> Connection::channel_write(std::uint64_t id, std::string_view bytes) {
    return send_out(id, OutKind::Data, bytes, true);
}

void Connection::channel_close(std::uint64_t id) {
    (void)send_out(id, OutKind::Close, {}, false);
}

Result<void> Connection::send_out(std::uint64_t id, OutKind kind, std::string_view bytes, bool wait,
                                  std::size_t piece) {
    std::shared_ptr<std::promise<Result<void>>> done;
    std::future<Result<void>> result;
    if (wait) {
        done = std::make_shared<std::promise<Result<void>>>();
        result = done->get_future();
    }
    const bool posted = post([this, id, item = Outgoing{kind, Outgoing::Lent{bytes}, piece, done}](
                                 ssh_session) mutable { queue_out(id, std::move(item), nullptr); });
    if (!posted) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    if (!wait) return {};
    // Resolved on the connection's thread: sent, failed, or failed when the
    // slot goes with the channel or the connection.
    return result.get();
}

Result<void> Connection::send_owned(std::uint64_t id, const std::shared_ptr<SendRoom>& room,
                                    std::string bytes) {
    const std::size_t size = bytes.size();
    Outgoing item{OutKind::Data, Outgoing::Owned{std::move(bytes)}, 0, nullptr};
    const bool posted = post([this, id, room, item = std::move(item)](ssh_session) mutable {
        queue_out(id, std::move(item), room);
    });
    if (!posted) {
        const Error gone = Error::of(ErrorKind::SessionClosed);
        room->fail(gone, size);
        return std::unexpected(gone);
    }
    return {};
}

void Connection::queue_out(std::uint64_t id, Outgoing item, const std::shared_ptr<SendRoom>& room) {
    ChannelSlot* slot = closed_ ? nullptr : find_slot(id);
    if (!slot) {
        const Error gone = Error::of(ErrorKind::SessionClosed);
        if (item.done) item.done->set_value(std::unexpected(gone));
        if (item.owned() && room) room->fail(gone, item.owned_size());
        return;
    }
    if (auto refused = slot->refusal(item.kind)) {
        std::deque<Outgoing> one;
        one.push_back(std::move(item));
        slot->fail_items(one, *refused);
        return;
    }
    const bool owned = item.owned();
    slot->outbox.push_back(std::move(item));
    // The loop drains every outbox once the jobs are run, so owned sends
    // posted together go out together, in one write.
    if (!owned || !polling_) drain(*slot);
}

void Connection::drain(ChannelSlot& slot) {
    NonBlocking unblocked(session_);
    // Owned bytes that went out, told to the senders once at the end.
    std::size_t released = 0;
    auto finish = [&] {
        if (slot.room) slot.room->release(released);
    };
    // A library call below may read packets and so run the channel's
    // callbacks: a close from the server empties the outbox meanwhile, so
    // nothing of it is held across a call.
    while (!slot.outbox.empty()) {
        auto& front = slot.outbox.front();
        if (front.kind == OutKind::Data) {
            const std::uint32_t window = ssh_channel_window_size(slot.channel);
            if (!front.rest().empty()) {
                if (window == 0) return finish();  // a window adjust wakes the loop
                std::string_view out = front.rest();
                // Small owned sends queued one behind the other go as one.
                if (front.owned() && out.size() < joined_send && slot.outbox.size() > 1 &&
                    slot.outbox[1].kind == OutKind::Data && slot.outbox[1].owned()) {
                    joined_.assign(out);
                    for (std::size_t i = 1; i < slot.outbox.size(); ++i) {
                        const auto& next = slot.outbox[i];
                        if (next.kind != OutKind::Data || !next.owned() ||
                            joined_.size() + next.rest().size() > joined_send)
                            break;
                        joined_ += next.rest();
                    }
                    out = joined_;
                }
                std::size_t most = std::min<std::size_t>(out.size(), window);
                if (front.piece != 0) most = std::min(most, front.piece);
                const auto piece = static_cast<std::uint32_t>(most);
                const int sent = ssh_channel_write(slot.channel, out.data(), piece);
                if (slot.outbox.empty()) return finish();
                if (sent == SSH_ERROR) {
                    slot.fail_outbox(library_error(session_));
                    return finish();
                }
                // Nothing taken: the library waits for a key exchange to end.
                if (sent == 0) return finish();
                // What went out may span several joined items: those sent
                // whole are done, the last one may be partly sent.
                std::size_t left = static_cast<std::size_t>(sent);
                while (left > 0) {
                    auto& item = slot.outbox.front();
                    const std::size_t take = std::min(left, item.rest().size());
                    item.advance(take);
                    left -= take;
                    if (!item.rest().empty()) break;
                    if (!item.owned()) break;  // completed below, with its waiter
                    released += item.owned_size();
                    slot.outbox.pop_front();
                }
                continue;
            }
        } else if (front.kind == OutKind::Eof) {
            const int rc = ssh_channel_send_eof(slot.channel);
            if (slot.outbox.empty()) return finish();
            // SSH_AGAIN: queued in the library, flushed by the loop.
            if (rc == SSH_ERROR) {
                slot.fail_outbox(library_error(session_));
                return finish();
            }
        } else {
            slot.outbox.pop_front();
            if (ssh_channel_is_open(slot.channel)) ssh_channel_close(slot.channel);
            continue;
        }
        auto item = std::move(slot.outbox.front());
        slot.outbox.pop_front();
        released += item.owned_size();
        if (item.done) item.done->set_value({});
    }
    finish();
}

void Connection::stop_writes(std::uint64_t id) {
    post([this, id](ssh_session) {
        ChannelSlot* slot = find_slot(id);
        if (!slot) return;
        slot->stop_writes();
        if (!slot->outbox.empty()) drain(*slot);
    });
}

void Connection::drain_all() {
    for (auto& [id, slot] : channels_)
        if (!slot->outbox.empty()) drain(*slot);
}

void Connection::drop() {
    end_spare(true);
    if (!thread_.joinable()) return;
    // Wakes the thread even when it waits inside a library call; the socket
    // itself is closed by the library with the session.
    if (!closed_) ::shutdown(socket_.get(), SHUT_RDWR);
    post([this](ssh_session session) {
        mark_closed();
        if (ssh_is_connected(session)) ssh_silent_disconnect(session);
        stop_ = true;
    });
}

void Connection::set_spare_maker(SpareMaker make) {
    std::lock_guard lock(spare_mutex_);
    spare_maker_ = std::move(make);
}

Connection::SpareResult Connection::spare_connection(const Error& refusal) {
    std::promise<SpareResult> making;
    SpareMaker make;
    std::shared_future<SpareResult> spare;
    {
        std::lock_guard lock(spare_mutex_);
        // A spare the server has ended since is made again; a failed attempt
        // is not.
        if (spare_ && spare_->wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            spare_->get() && (*spare_->get())->closed())
            spare_.reset();
        if (spare_ended_ || (!spare_ && !spare_maker_)) return std::unexpected(refusal);
        if (!spare_) {
            spare_ = making.get_future().share();
            make = spare_maker_;
        }
        spare = *spare_;
    }
    if (make) {
        SpareResult made = make();
        if (made) {
            (*made)->set_spare_maker(make);
        } else {
            log_write(LogLevel::Warn, "ssh",
                      "no connection of its own for a refused channel: " + error_message(made.error()));
            made = std::unexpected(refusal);
        }
        bool end_now = false;
        {
            std::lock_guard lock(spare_mutex_);
            end_now = spare_ended_;
            making.set_value(made);
        }
        if (end_now && made) (*made)->disconnect();
    }
    return spare.get();
}

void Connection::end_spare(bool drop) {
    std::shared_ptr<Connection> spare;
    {
        std::lock_guard lock(spare_mutex_);
        spare_ended_ = true;
        spare_maker_ = nullptr;
        // One still being made is ended by its maker, which sees the flag.
        if (spare_ && spare_->wait_for(std::chrono::seconds(0)) == std::future_status::ready && spare_->get())
            spare = *spare_->get();
    }
    if (!spare) return;
    if (drop)
        spare->drop();
    else
        spare->disconnect();
}

Result<std::unique_ptr<Channel>> Connection::open_session_channel(std::size_t inbox_limit,
                                                                  std::optional<Clock::time_point> deadline,
                                                                  Place place) {
    auto inbox = std::make_shared<ChannelInbox>(inbox_limit);
    auto room = std::make_shared<SendRoom>();
    // The slot's id once made; touched on the connection's thread only.
    // Shared, so that an open given up at its deadline can still be undone.
    auto opening = std::make_shared<std::uint64_t>(0);
    // Set when the server answered the open with a refusal.
    auto refused = std::make_shared<bool>(false);
    auto id = run_until_answered<std::uint64_t>(
        [this, inbox, room, opening, refused](ssh_session session) -> std::optional<Result<std::uint64_t>> {
            if (closed_) return std::unexpected(Error::of(ErrorKind::SessionClosed));
            if (*opening == 0) {
                ChannelSlot* made = add_slot(inbox, room);
                if (!made) return std::unexpected(library_error(session));
                *opening = made->id;
            }
            ChannelSlot* slot = find_slot(*opening);
            if (!slot) return std::unexpected(Error::of(ErrorKind::SessionClosed));
            const int rc = ask_server([slot] { return ssh_channel_open_session(slot->channel); });
            if (rc == SSH_AGAIN) return std::nullopt;
            if (rc == SSH_OK) return *opening;
            *refused = ssh_get_error_code(session) == SSH_REQUEST_DENIED;
            Error error = library_error(session);
            channels_.erase(*opening);
            return std::unexpected(std::move(error));
        },
        deadline);
    if (!id && *refused && place == Place::AnyConnection) {
        auto spare = spare_connection(id.error());
        if (!spare) return std::unexpected(spare.error());
        return (*spare)->open_session_channel(inbox_limit, deadline, place);
    }
    if (!id) {
        if (id.error().kind() == ErrorKind::Timeout)
            post([this, opening](ssh_session) {
                if (*opening != 0) channels_.erase(*opening);
            });
        return std::unexpected(id.error());
    }
    return std::unique_ptr<Channel>(new Channel(shared_from_this(), *id, std::move(inbox), std::move(room)));
}

Result<std::unique_ptr<Channel>> Connection::open_direct_tcpip_channel(const std::string& host,
                                                                       std::uint16_t port,
                                                                       const std::string& originator,
                                                                       std::uint16_t originator_port,
                                                                       std::size_t inbox_limit) {
    auto inbox = std::make_shared<ChannelInbox>(inbox_limit);
    auto room = std::make_shared<SendRoom>();
    auto id = run<std::uint64_t>([&, inbox, room](ssh_session session) -> Result<std::uint64_t> {
        if (closed_) return std::unexpected(Error::of(ErrorKind::SessionClosed));
        ChannelSlot* slot = add_slot(inbox, room);
        if (!slot) return std::unexpected(library_error(session));
        // Without blocking the library sends the open and returns at once.
        int rc = SSH_OK;
        {
            NonBlocking unblocked(session);
            rc = ssh_channel_open_forward(slot->channel, host.c_str(), port, originator.c_str(),
                                          originator_port);
        }
        if (rc == SSH_ERROR) {
            Error error = library_error(session);
            channels_.erase(slot->id);
            return std::unexpected(std::move(error));
        }
        return slot->id;
    });
    if (!id) return std::unexpected(id.error());
    return std::unique_ptr<Channel>(new Channel(shared_from_this(), *id, std::move(inbox), std::move(room)));
}

Result<std::uint64_t> Connection::bytes_received_for_tests() {
    return run<std::uint64_t>(
        [this](ssh_session) -> Result<std::uint64_t> { return socket_counter_.in_bytes; });
}

Result<std::string> Connection::peer_address() {
    return run<std::string>([](ssh_session session) -> Result<std::string> {
        char* host = nullptr;
        std::string text;
        if (ssh_options_get(session, SSH_OPTIONS_HOST, &host) == SSH_OK && host) text = host;
        ssh_string_free_char(host);
        unsigned int port = 0;
        if (ssh_options_get_port(session, &port) != SSH_OK) port = 22;
        return fmt::format("{}:{}", text, port);
    });
}

void Connection::set_reader(std::uint64_t id, ChannelReader reader) {
    ChannelSlot* slot = find_slot(id);
    if (!slot) {
        reader.ended(std::nullopt);
        return;
    }
    slot->set_reader(std::move(reader));
}

void Connection::release_channel(std::uint64_t id) {
    post([this, id](ssh_session) { channels_.erase(id); });
}

}  // namespace kelvo::ssh
