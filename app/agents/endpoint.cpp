#include "app/agents/endpoint.h"

// g++ 12 takes asio's coroutine frames, whose class-level new and delete are
// a matched aligned pair, for mismatched ones once a coroutine's start is
// inlined into another coroutine.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <sodium.h>
#include <unistd.h>

#include "app/agents/lines.h"
#include "app/agents/socket_owner.h"
#include "app/runtime/tcp_listen.h"
#include "app/shell/event_emit.h"
#include "app/shell/window_shell.h"
#include "app/state/async_lock.h"
#include "core/error/log.h"
#include "core/files/atomic_write.h"
#include "core/files/read_file.h"
#include "core/model/uuid.h"

namespace kelvo::app::agents {

namespace {

using asio::ip::tcp;

constexpr auto hello_limit = std::chrono::seconds(5);
constexpr std::size_t read_buffer = 8192;
constexpr std::size_t client_name_chars = 60;

// The endpoint file is written and conditionally removed under one lock, so
// a stopping endpoint's check of the file and its removal cannot straddle the
// write of the endpoint that replaced it.
std::mutex& endpoint_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// One accepted connection: the socket whose writing side the call tasks
// share through the fair write lock. It closes when the last holder lets go.
struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    state::AsyncLock write_lock;
};

// A stop hook that goes with the task holding it, also when the task is
// dropped unfinished with its runtime: what a hook captures (a strand, the
// acceptor) must not outlive the runtime inside the signal, which does.
class StopHooked {
  public:
    StopHooked(std::shared_ptr<StopSignal> stop, StopSignal::Hook fn)
        : stop_(std::move(stop)), id_(stop_->hook(std::move(fn))) {}
    ~StopHooked() {
        if (id_) stop_->unhook(*id_);
    }
    StopHooked(const StopHooked&) = delete;
    StopHooked& operator=(const StopHooked&) = delete;

  private:
    std::shared_ptr<StopSignal> stop_;
    std::optional<std::uint64_t> id_;
};

// What ends a connection's reading, set only on the connection's strand.
struct ReadStop {
    asio::cancellation_signal cancel;
    bool stopped = false;    // the bridge was turned off
    bool timed_out = false;  // no Hello within its time
};

class LineReader {
  public:
    LineReader() : split_(endpoint_line_cap) {}

    // The next line; none once the stream ended, failed or was stopped.
    asio::awaitable<std::optional<std::string>> next(tcp::socket& socket, ReadStop& stop) {
        for (;;) {
            if (done_) co_return std::nullopt;
            auto next = split_.next();
            if (next.status == LineSplitter::Status::Line) co_return std::move(next.line);
            if (next.status != LineSplitter::Status::More) {
                done_ = true;
                co_return std::nullopt;
            }
            if (ended_) {
                // A last line without LF still counts.
                done_ = true;
                auto last = split_.finish();
                if (last && last->status == LineSplitter::Status::Line) co_return std::move(last->line);
                co_return std::nullopt;
            }
            if (stop.stopped || stop.timed_out) co_return std::nullopt;
            std::error_code ec;
            std::size_t n = co_await socket.async_read_some(
                asio::buffer(buffer_),
                asio::bind_cancellation_slot(stop.cancel.slot(),
                                             asio::redirect_error(asio::use_awaitable, ec)));
            if (n > 0) split_.feed(std::string_view(buffer_.data(), n));
            if (ec == asio::error::eof)
                ended_ = true;
            else if (ec)
                done_ = true;
        }
    }

  private:
    LineSplitter split_;
    std::array<char, read_buffer> buffer_{};
    bool ended_ = false;
    bool done_ = false;
};

// The seats of the Hello phase. Only the accept loop takes one, so its check
// and its count need no lock between them; a connection gives its seat back
// when its Hello phase ends, however it ends.
class HelloSeats : public std::enable_shared_from_this<HelloSeats> {
  public:
    class Seat {
      public:
        explicit Seat(std::shared_ptr<HelloSeats> seats) : seats_(std::move(seats)) {}
        Seat(Seat&&) = default;
        Seat& operator=(Seat&&) = delete;
        ~Seat() { release(); }
        void release() {
            if (auto seats = std::exchange(seats_, nullptr)) seats->taken_.fetch_sub(1);
        }

      private:
        std::shared_ptr<HelloSeats> seats_;
    };

    std::optional<Seat> take() {
        if (taken_.load() >= endpoint_hello_cap) return std::nullopt;
        taken_.fetch_add(1);
        return Seat(shared_from_this());
    }

  private:
    std::atomic<std::size_t> taken_{0};
};

bool token_matches(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

// One call's entry in the pending map, from before its event to its end,
// also when the call is dropped unfinished with its runtime: the slot's timer
// must not outlive the runtime inside the map, which does.
struct PendingCall {
    PendingCall(Agents& agents, std::uint64_t number, std::shared_ptr<ReplySlot> slot)
        : agents(agents), number(number), slot(std::move(slot)) {
        agents.pending_add(number, this->slot);
    }
    ~PendingCall() { end(); }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // Later answers are discarded.
    void end() {
        if (ended) return;
        ended = true;
        slot->close();
        agents.pending_remove(number);
    }

    Agents& agents;
    std::uint64_t number;
    std::shared_ptr<ReplySlot> slot;
    bool ended = false;
};

asio::awaitable<void> agents_call(shell::WindowShell& app, Agents& agents, std::string client, Call call,
                                  std::uint64_t connection, std::shared_ptr<Connection> conn) {
    auto number = agents.take_number();
    auto executor = co_await asio::this_coro::executor;
    // Entered before the event, so a reply can never come before its slot.
    PendingCall pending(agents, number, std::make_shared<ReplySlot>(executor));
    auto& slot = pending.slot;
    auto wait = agents_call_wait(call.arguments);

    payload::AgentCall event{call.arguments, std::move(client), number, call.tool};
    std::optional<Answer> reply;
    if (shell::event_emit<payload::AgentCallArrived>(app, event)) reply = co_await slot->receive(wait);
    pending.end();

    Answer answer{call.id, reply ? std::move(reply->text) : std::string(timeout_text),
                  reply ? reply->error : true};
    agents_emit_clients(app, agents, connection);

    std::string line = payload::answer_to_json(answer);
    line += '\n';
    auto guard = co_await conn->write_lock.acquire();
    std::error_code ec;
    // A gone agent is no failure of the call.
    co_await asio::async_write(conn->socket, asio::buffer(line),
                               asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> agents_connection(shell::WindowShell& app, Agents& agents, tcp::socket socket,
                                        std::shared_ptr<const std::string> token,
                                        std::shared_ptr<StopSignal> stop, HelloSeats::Seat seat) {
    auto executor = co_await asio::this_coro::executor;
    auto conn = std::make_shared<Connection>(std::move(socket));
    auto reading = std::make_shared<ReadStop>();

    StopHooked hook(stop, [executor, reading] {
        asio::post(executor, [reading] {
            reading->stopped = true;
            reading->cancel.emit(asio::cancellation_type::terminal);
        });
    });

    auto hello_timer = std::make_shared<asio::steady_timer>(executor, hello_limit);
    hello_timer->async_wait([reading](std::error_code ec) {
        if (ec) return;
        reading->timed_out = true;
        reading->cancel.emit(asio::cancellation_type::terminal);
    });

    LineReader reader;
    auto first = co_await reader.next(conn->socket, *reading);
    std::optional<Hello> hello;
    if (first) {
        if (auto read = hello_from_json(*first); read && token_matches(read->token, *token))
            hello = std::move(*read);
    }
    hello_timer->cancel();
    // Past the Hello phase, however it went: the next connection may have the seat.
    seat.release();
    if (!hello || reading->stopped || reading->timed_out) {
        std::error_code ignored;
        conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }

    auto id = agents.take_number();
    auto name = truncate_chars(hello->client, client_name_chars);
    agents.client_add(id, name);
    agents_emit_clients(app, agents, std::nullopt);

    for (;;) {
        auto line = co_await reader.next(conn->socket, *reading);
        if (!line) break;
        auto call = call_from_json(*line);
        // Not a Call: no answer, the connection stays.
        if (!call) continue;
        agents_emit_clients(app, agents, id);
        asio::co_spawn(executor, agents_call(app, agents, name, std::move(*call), id, conn), asio::detached);
    }
    // Turned off: the whole list was cleared, and nothing is said here.
    if (reading->stopped) co_return;
    agents.client_remove(id);
    agents_emit_clients(app, agents, std::nullopt);
}

// Whether the connecting socket belongs to the user this program runs as.
// An address outside IPv4 cannot reach the 127.0.0.1 listener.
bool peer_is_ours(const tcp::endpoint& peer, const tcp::endpoint& local) {
    if (!peer.address().is_v4() || !local.address().is_v4()) return false;
    auto owner = tcp_connection_owner({peer.address().to_v4().to_uint(), peer.port()},
                                      {local.address().to_v4().to_uint(), local.port()});
    return owner == ::getuid();
}

std::string read_whole_file(const std::filesystem::path& path) {
    auto text = files::file_read(path);
    return text ? std::move(*text) : std::string();
}

asio::awaitable<void> agents_endpoint(shell::WindowShell& app, Agents& agents, std::filesystem::path data_dir,
                                      std::shared_ptr<StopSignal> stop) {
    auto executor = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<tcp::acceptor>(executor);
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
    std::error_code ec = runtime::tcp_listen(*acceptor, where);
    if (ec) {
        log_write(LogLevel::Error, "agents", "cannot listen: " + ec.message());
        co_return;
    }
    auto local = acceptor->local_endpoint(ec);
    if (ec) co_return;

    auto token = std::make_shared<const std::string>(agents_token_new());
    const auto file = data_dir / "agents.json";
    const std::string content = endpoint_to_json(Endpoint{local.port(), *token});
    {
        std::lock_guard lock(endpoint_file_mutex());
        // Turned off before it got this far: an endpoint started since may
        // already have published its own file, which this one must not replace.
        if (stop->fired()) co_return;
        if (auto written = agents_endpoint_write(file, content); !written) {
            log_write(LogLevel::Error, "agents",
                      "cannot write the endpoint: " + error_message(written.error()));
            co_return;
        }
    }

    auto stopped = std::make_shared<bool>(false);
    StopHooked hook(stop, [executor, acceptor, stopped] {
        asio::post(executor, [acceptor, stopped] {
            *stopped = true;
            std::error_code ignored;
            acceptor->close(ignored);
        });
    });

    auto& io = *agents.io();
    auto seats = std::make_shared<HelloSeats>();
    while (!*stopped) {
        auto socket = co_await runtime::tcp_accept(*acceptor, asio::make_strand(io),
                                                   asio::redirect_error(asio::use_awaitable, ec));
        if (*stopped) break;
        if (ec) continue;
        auto peer = socket.remote_endpoint(ec);
        if (ec || !peer.address().is_loopback()) continue;  // closed as it goes
        // Another account's connection goes before it can hold a seat: the
        // seats are for the user's own agents.
        if (!peer_is_ours(peer, local)) continue;
        auto seat = seats->take();
        if (!seat) continue;  // likewise
        auto strand = socket.get_executor();
        asio::co_spawn(strand,
                       agents_connection(app, agents, std::move(socket), token, stop, std::move(*seat)),
                       asio::detached);
    }

    // Only while the file still names this endpoint: one started since keeps its own.
    std::lock_guard lock(endpoint_file_mutex());
    if (read_whole_file(file) == content) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace

void agents_endpoint_spawn(shell::WindowShell& app, Agents& agents, std::filesystem::path data_dir,
                           std::shared_ptr<StopSignal> stop) {
    auto& io = *agents.io();
    asio::co_spawn(asio::make_strand(io), agents_endpoint(app, agents, std::move(data_dir), std::move(stop)),
                   asio::detached);
}

Result<void> agents_endpoint_write(const std::filesystem::path& path, std::string_view bytes) {
    // A leftover goes first, so the token is written only into a file made
    // private from its creation.
    std::error_code ignored;
    std::filesystem::remove(files::atomic_temp_path(path), ignored);
    return files::write_file_atomic(path, bytes);
}

std::string agents_token_new() {
    std::string token;
    for (int i = 0; i < 2; ++i) {
        for (char c : model::uuid_to_string(model::uuid_new_v4()))
            if (c != '-') token += c;
    }
    return token;
}

}  // namespace kelvo::app::agents
