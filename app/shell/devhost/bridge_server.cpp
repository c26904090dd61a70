#include "app/shell/devhost/bridge_server.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/runtime/tcp_listen.h"
#include "app/shell/assets/serve.h"
#include "app/shell/envelope.h"
#include "app/shell/net/websocket.h"
#include "core/text/hex.h"

namespace kelvo::app::shell::devhost {

using asio::ip::tcp;

namespace {

constexpr std::uint16_t ws_close_going_away = 1001;
// Output written in one go; an answer queued meanwhile waits behind this much.
constexpr std::size_t output_batch_bytes = 64 * 1024;
// What the system keeps of a bridge's outgoing bytes (it doubles the figure).
// Left to itself it grows the buffer to megabytes for a page that reads
// quickly, and an answer would wait behind all the output in it; kept small,
// the output waits in the lanes instead, where the answer passes it.
constexpr int bridge_send_buffer = 64 * 1024;

using shell::SendLane;
using shell::SendLanes;
using Stream = SendLanes<std::string>::Stream;
constexpr Stream all_streams = SendLanes<std::string>::all_streams;

// The page picks the key; it only pairs a stream with its bridge (the token
// guards both), so any long enough lower-case hexadecimal text will do.
bool stream_key_valid(std::string_view key) {
    return key.size() >= 16 && key.size() <= 64 &&
           key.find_first_not_of(text::hex_lower) == std::string_view::npos;
}

}  // namespace

// One TCP connection's bytes: it reads until the peer's end and hands what
// comes to its role; it writes what is queued, in lanes, one batch at a time;
// it lingers after its last bytes, then drops the socket.
class BridgeServer::Link : public std::enable_shared_from_this<Link> {
  public:
    // What the connection's bytes mean: an HTTP exchange first, which may
    // hand the connection on to a bridge or a bridge's stream.
    class Role {
      public:
        virtual ~Role() = default;
        virtual void on_bytes(std::string_view bytes) = 0;
        // The socket is gone; nothing more is read or written.
        virtual void on_dropped() {}
    };

    explicit Link(tcp::socket socket) : socket_(std::move(socket)) {}

    void start(std::shared_ptr<Role> role) {
        role_ = std::move(role);
        read_more();
    }
    // The bytes read from now on go to `role`. Server thread only.
    void become(std::shared_ptr<Role> role) { role_ = std::move(role); }
    // Nothing more is taken in; reading goes on only to see the peer's end.
    void stop_reading() { reading_stopped_ = true; }
    // The connection carries a bridge's messages from now on.
    void carry_bridge() {
        std::error_code ignored;
        socket_.set_option(asio::socket_base::send_buffer_size(bridge_send_buffer), ignored);
    }
    bool reading_stopped() const { return reading_stopped_; }

    // Frames from any thread join the lanes in call order; only the server's
    // thread writes, one batch at a time. A batch of output is kept small, so
    // an answer queued meanwhile waits for little.
    void queue(std::string bytes, SendLane lane = SendLane::InOrder, bool then_close = false,
               Stream stream = all_streams) {
        std::lock_guard lock(out_mutex_);
        if (closed_) return;
        if (lane == SendLane::Output && !bytes.empty()) ++unwritten_[stream];
        if (!bytes.empty()) out_.push(lane, std::move(bytes), stream);
        if (then_close) {
            closed_ = true;
            close_after_flush_ = true;
        }
        if (!writing_) {
            writing_ = true;
            asio::post(socket_.get_executor(), [self = shared_from_this()] { self->write_more(); });
        }
    }

    // Calls `ready` once the output of `stream` queued so far has been taken
    // for writing, or at once when none waits or nothing more will be written.
    void when_output_taken(Stream stream, std::function<void()> ready) {
        {
            std::lock_guard lock(out_mutex_);
            if (!closed_ && unwritten_.contains(stream)) {
                output_waiters_.emplace_back(stream, std::move(ready));
                return;
            }
        }
        ready();
    }

    ~Link() {
        for (auto& [stream, ready] : output_waiters_) ready();
    }

  private:
    // Reading goes on after we stop taking requests, so the peer's end of the
    // connection is seen and what it still sends is drained.
    void read_more() {
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                    if (ec) {
                                        self->read_ended(ec);
                                        return;
                                    }
                                    // The role may hand the connection on while it reads.
                                    if (auto role = self->role_; role && !self->reading_stopped_)
                                        role->on_bytes(std::string_view(self->chunk_.data(), n));
                                    self->read_more();
                                });
    }

    void write_more() {
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard lock(out_mutex_);
            in_flight_.clear();
            for (auto& ready : out_.ready()) in_flight_.append(ready);
            out_.ready().clear();
            // What waited behind this output is ready once it is taken, and goes next.
            if (in_flight_.empty())
                while (out_.has_output() && in_flight_.size() < output_batch_bytes) {
                    const Stream stream = out_.next_output_stream();
                    in_flight_.append(out_.take_output());
                    if (auto it = unwritten_.find(stream); it != unwritten_.end() && --it->second == 0) {
                        unwritten_.erase(it);
                        release_waiters(taken, stream);
                    }
                }
            if (in_flight_.empty()) {
                writing_ = false;
                if (!close_after_flush_) return;
            }
        }
        for (auto& ready : taken) ready();
        if (in_flight_.empty()) {
            linger();
            return;
        }
        asio::async_write(socket_, asio::buffer(in_flight_),
                          [self = shared_from_this()](std::error_code ec, std::size_t) {
                              self->in_flight_.clear();
                              if (ec) {
                                  self->lost();
                                  return;
                              }
                              self->write_more();
                          });
    }

    // The peer closed its side (or the socket failed): what is already queued
    // still goes out after a clean end, then the socket is dropped.
    void read_ended(std::error_code ec) {
        reading_stopped_ = true;
        peer_gone_ = true;
        bool write_pending;
        std::vector<std::function<void()>> released;
        {
            std::lock_guard lock(out_mutex_);
            closed_ = true;
            close_after_flush_ = true;
            if (ec != asio::error::eof) clear_output(released);
            write_pending = writing_;
        }
        for (auto& ready : released) ready();
        if (!write_pending) drop();
    }

    void lost() {
        std::vector<std::function<void()>> released;
        {
            std::lock_guard lock(out_mutex_);
            closed_ = true;
            clear_output(released);
        }
        for (auto& ready : released) ready();
        reading_stopped_ = true;
        drop();
    }

    // Nothing queued will be written: its producers need not wait for it.
    void clear_output(std::vector<std::function<void()>>& released) {
        out_.clear();
        unwritten_.clear();
        release_waiters(released, std::nullopt);
    }

    // Moves the waiters for `stream` (every one without it) to `released`.
    void release_waiters(std::vector<std::function<void()>>& released, std::optional<Stream> stream) {
        std::erase_if(output_waiters_, [&](auto& waiter) {
            if (stream && waiter.first != *stream) return false;
            released.push_back(std::move(waiter.second));
            return true;
        });
    }

    // Closing a socket with unread input resets it, and the reset can overtake
    // our last frame (a close code, a 4xx answer). So only our side is shut and
    // the peer gets a little while to finish and close its own.
    void linger() {
        if (peer_gone_) {
            drop();
            return;
        }
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        linger_timer_.expires_after(std::chrono::seconds(5));
        linger_timer_.async_wait([self = shared_from_this()](std::error_code ec) {
            if (!ec) self->drop();
        });
    }

    void drop() {
        linger_timer_.cancel();
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        if (auto role = std::move(role_)) role->on_dropped();
    }

    tcp::socket socket_;
    asio::steady_timer linger_timer_{socket_.get_executor()};
    std::array<char, 64 * 1024> chunk_{};
    std::shared_ptr<Role> role_;  // server thread only
    bool reading_stopped_ = false;
    bool peer_gone_ = false;

    std::mutex out_mutex_;  // guards the members below but in_flight_
    SendLanes<std::string> out_;
    // Pieces of output queued and not yet taken for writing, by stream, and
    // who waits for a stream's to be taken.
    std::unordered_map<Stream, std::size_t> unwritten_;
    std::vector<std::pair<Stream, std::function<void()>>> output_waiters_;
    bool writing_ = false;
    bool closed_ = false;
    bool close_after_flush_ = false;
    std::string in_flight_;  // only touched by the write in progress
};

// The response to GET /bridge/stream: the frames of one bridge, for the
// bridge's life.
class BridgeServer::StreamResponse final : public Link::Role {
  public:
    StreamResponse(std::weak_ptr<Link> link, std::weak_ptr<BridgeSocket> bridge)
        : link_(std::move(link)), bridge_(std::move(bridge)) {}

    void send(std::string frame, SendLane lane, Stream stream) {
        if (auto link = link_.lock()) link->queue(std::move(frame), lane, false, stream);
    }
    void when_output_taken(Stream stream, std::function<void()> ready) {
        if (auto link = link_.lock())
            link->when_output_taken(stream, std::move(ready));
        else
            ready();
    }
    void end() {
        if (auto link = link_.lock()) link->queue({}, SendLane::InOrder, true);
    }

    void on_bytes(std::string_view) override {}
    void on_dropped() override;

  private:
    std::weak_ptr<Link> link_;
    std::weak_ptr<BridgeSocket> bridge_;  // server thread only
};

// A page's bridge: calls in as WebSocket frames; answers, channel messages
// and output out on the same socket or, when it was opened with a stream
// key, on its stream.
class BridgeServer::BridgeSocket final : public BridgePeer,
                                         public Link::Role,
                                         public std::enable_shared_from_this<BridgeSocket> {
  public:
    BridgeSocket(BridgeServer& server, std::weak_ptr<Link> link, std::string stream_key)
        : server_(server),
          link_(std::move(link)),
          decoder_(server.config_.max_message),
          stream_key_(std::move(stream_key)),
          streamed_(!stream_key_.empty()) {}

    // The upgrade is answered: the handler may use the bridge.
    void open() {
        opened_ = true;
        server_.handler_.bridge_opened(shared_from_this());
    }

    void send_text(std::string payload, std::uint32_t stream) override {
        send(net::WsOpcode::Text, payload, SendLane::InOrder, stream);
    }
    void send_answer(std::string payload) override { send(net::WsOpcode::Text, payload, SendLane::Answer); }
    void send_binary(std::string payload, std::uint32_t stream) override {
        send(net::WsOpcode::Binary, payload, SendLane::Output, stream);
    }
    void close(std::uint16_t code, std::string reason) override {
        if (auto link = link_.lock()) link->queue(net::ws_close_frame(code, reason), SendLane::InOrder, true);
    }
    void when_output_taken(std::uint32_t stream, std::function<void()> ready) override {
        if (streamed_) {
            std::shared_ptr<StreamResponse> attached;
            {
                std::lock_guard lock(stream_mutex_);
                attached = stream_;
                // Until the stream comes, output waits here.
                if (!attached && !stream_ended_) {
                    held_waiters_.emplace_back(stream, std::move(ready));
                    return;
                }
            }
            if (attached) {
                attached->when_output_taken(stream, std::move(ready));
                return;
            }
        } else if (auto link = link_.lock()) {
            link->when_output_taken(stream, std::move(ready));
            return;
        }
        ready();
    }

    void on_bytes(std::string_view bytes) override {
        decoder_.feed(bytes);
        on_frames();
    }

    // A bridge's stream ends with it, and a bridge whose stream has ended can
    // no longer answer the page.
    void on_dropped() override {
        if (opened_) {
            opened_ = false;
            server_.handler_.bridge_closed(shared_from_this());
        }
        std::shared_ptr<StreamResponse> stream;
        std::vector<std::pair<Stream, std::function<void()>>> waiters;
        {
            std::lock_guard lock(stream_mutex_);
            stream_ended_ = true;
            held_.clear();
            waiters.swap(held_waiters_);
            stream = std::move(stream_);
        }
        for (auto& [order, ready] : waiters) ready();
        if (stream) stream->end();
        if (!stream_key_.empty()) {
            auto it = server_.awaiting_stream_.find(stream_key_);
            if (it != server_.awaiting_stream_.end() && it->second.lock().get() == this)
                server_.awaiting_stream_.erase(it);
            stream_key_.clear();
        }
    }

    // Called from the stream's request, on the server's thread.
    void attach_stream(const std::shared_ptr<StreamResponse>& stream) {
        std::vector<std::pair<Stream, std::function<void()>>> waiters;
        {
            std::lock_guard lock(stream_mutex_);
            if (stream_ended_) {
                stream->end();
                return;
            }
            for (auto& [lane, order, frame] : held_) stream->send(std::move(frame), lane, order);
            held_.clear();
            waiters.swap(held_waiters_);
            stream_ = stream;
        }
        // The output they wait for is on the stream now.
        for (auto& [order, ready] : waiters) stream->when_output_taken(order, std::move(ready));
    }

    // Sends a close frame and stops reading; the socket goes once it is written.
    void fail(std::uint16_t code, const std::string& reason) {
        if (auto link = link_.lock()) link->stop_reading();
        close(code, reason);
    }

  private:
    void send(net::WsOpcode opcode, std::string_view payload, SendLane lane, Stream stream = all_streams) {
        if (streamed_) {
            stream_send(opcode == net::WsOpcode::Text ? 't' : 'b', payload, lane, stream);
        } else if (auto link = link_.lock()) {
            link->queue(net::ws_frame(opcode, payload), lane, false, stream);
        }
    }

    // The message goes on the stream, or waits for it in order.
    void stream_send(char kind, std::string_view payload, SendLane lane, Stream stream) {
        std::lock_guard lock(stream_mutex_);
        if (stream_)
            stream_->send(shell::envelope_stream_message(kind, payload), lane, stream);
        else if (!stream_ended_)
            held_.push_back({lane, stream, shell::envelope_stream_message(kind, payload)});
    }

    void on_frames() {
        const auto link = link_.lock();
        while (link && !link->reading_stopped()) {
            auto next = decoder_.next();
            if (next.fault) {
                fail(next.fault->code, next.fault->reason);
                return;
            }
            if (!next.message) return;
            auto& message = *next.message;
            switch (message.opcode) {
                case net::WsOpcode::Text:
                    on_call(shell::envelope_from_text(message.payload));
                    break;
                case net::WsOpcode::Binary:
                    on_call(shell::envelope_from_binary(message.payload));
                    break;
                case net::WsOpcode::Ping:
                    link->queue(net::ws_frame(net::WsOpcode::Pong, message.payload));
                    break;
                case net::WsOpcode::Pong:
                    break;
                case net::WsOpcode::Close:
                    fail(net::ws_close_normal, "");
                    return;
                case net::WsOpcode::Continuation:
                    break;
            }
        }
    }

    void on_call(std::expected<shell::IncomingCall, shell::EnvelopeFault> call) {
        if (call) {
            server_.handler_.bridge_call(shared_from_this(), std::move(*call));
            return;
        }
        // One unreadable call costs that call alone: the page's other calls
        // and channels ride on this bridge. Without an id it has no promise to
        // answer, so it is dropped.
        if (call.error().id)
            send_answer(shell::envelope_reject(*call.error().id, json::Value(call.error().reason)));
    }

    BridgeServer& server_;
    std::weak_ptr<Link> link_;
    net::WsDecoder decoder_;  // server thread only
    std::string stream_key_;  // server thread only
    // It sends on a stream, never on its WebSocket.
    const bool streamed_;
    bool opened_ = false;  // server thread only

    std::mutex stream_mutex_;  // guards the members below
    bool stream_ended_ = false;
    std::shared_ptr<StreamResponse> stream_;
    struct Held {
        SendLane lane;
        Stream stream;
        std::string frame;
    };
    std::vector<Held> held_;  // sent before the stream came
    // Who waits for output held for the stream.
    std::vector<std::pair<Stream, std::function<void()>>> held_waiters_;
};

void BridgeServer::StreamResponse::on_dropped() {
    if (auto bridge = bridge_.lock()) {
        bridge_.reset();
        bridge->fail(ws_close_going_away, "the stream ended");
    }
}

// HTTP requests, head by head, until one hands the connection on (the bridge's
// upgrade, its stream) or the connection closes.
class BridgeServer::HttpExchange final : public Link::Role {
  public:
    HttpExchange(BridgeServer& server, Link& link) : server_(server), link_(link) {}

    void on_bytes(std::string_view bytes) override {
        inbuf_.append(bytes);
        while (!link_.reading_stopped() && !handed_on_) {
            const auto end = inbuf_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (inbuf_.size() > net::http_max_head) respond_and_close(431, "request head too large\n");
                return;
            }
            if (end > net::http_max_head) {
                respond_and_close(431, "request head too large\n");
                return;
            }
            const std::string head = inbuf_.substr(0, end);
            inbuf_.erase(0, end + 4);
            on_request(head);
        }
    }

  private:
    void on_request(const std::string& head) {
        const auto request = net::http_parse_request(head);
        if (!request) {
            respond_and_close(400, "malformed request\n");
            return;
        }
        // Requests are read head by head; a body would be taken for the next head.
        const std::string* length = request->header("content-length");
        if (request->header("transfer-encoding") || (length && *length != "0")) {
            respond_and_close(400, "request bodies are not accepted\n");
            return;
        }
        if (request->path == "/bridge/stream") {
            open_stream(*request);
            return;
        }
        if (request->path == "/bridge") {
            open_bridge(*request);
            return;
        }
        const auto answer = server_.http_answer(*request);
        const bool keep_alive =
            request->version == "HTTP/1.1" && !request->header_has_token("connection", "close");
        link_.queue(net::http_response(answer.status, answer.headers, answer.body, keep_alive,
                                       request->method == "HEAD"),
                    SendLane::InOrder, !keep_alive);
        if (!keep_alive) link_.stop_reading();
    }

    void open_bridge(const net::HttpRequest& request) {
        if (const int status = server_.upgrade_refusal(request)) {
            respond_and_close(status, status == 403 ? "forbidden\n" : "not a WebSocket upgrade\n");
            return;
        }
        std::string key;
        if (auto given = net::query_param(request.query, "stream")) {
            if (!stream_key_valid(*given) || server_.awaiting_stream_.contains(*given)) {
                respond_and_close(400, "bad stream key\n");
                return;
            }
            key = std::move(*given);
        }
        // Not make_shared: what a closed page leaves behind (the weak references
        // its shell and answers keep) must not pin the bridge's buffers.
        const std::shared_ptr<BridgeSocket> bridge(new BridgeSocket(server_, link_.weak_from_this(), key));
        if (!key.empty()) server_.awaiting_stream_[key] = bridge;
        handed_on_ = true;
        // What follows the head is the bridge's first frames; this exchange ends here.
        const std::string rest = std::move(inbuf_);
        auto& link = link_;
        link.carry_bridge();
        link.become(bridge);
        link.queue(
            fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: {}\r\n\r\n",
                        net::ws_accept_key(*request.header("sec-websocket-key"))));
        bridge->open();
        if (!rest.empty()) bridge->on_bytes(rest);
    }

    void open_stream(const net::HttpRequest& request) {
        if (request.method != "GET") {
            respond_and_close(405, "method not allowed\n");
            return;
        }
        if (!server_.token_matches(request)) {
            respond_and_close(403, "forbidden\n");
            return;
        }
        std::shared_ptr<BridgeSocket> bridge;
        if (const auto key = net::query_param(request.query, "key")) {
            if (auto it = server_.awaiting_stream_.find(*key); it != server_.awaiting_stream_.end()) {
                bridge = it->second.lock();
                server_.awaiting_stream_.erase(it);
            }
        }
        if (!bridge) {
            respond_and_close(404, "no bridge waits for this stream\n");
            return;
        }
        handed_on_ = true;
        auto& link = link_;
        link.stop_reading();
        link.carry_bridge();
        const auto stream = std::make_shared<StreamResponse>(link.weak_from_this(), bridge);
        link.become(stream);
        link.queue(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n");
        bridge->attach_stream(stream);
    }

    void respond_and_close(int status, std::string_view body) {
        link_.stop_reading();
        link_.queue(net::http_response(status, "text/plain; charset=utf-8", body, false), SendLane::InOrder,
                    true);
    }

    BridgeServer& server_;
    Link& link_;  // which owns this exchange
    std::string inbuf_;
    bool handed_on_ = false;
};

BridgeServer::BridgeServer(asio::io_context& io, BridgeConfig config, BridgeHandler& handler)
    : io_(io), acceptor_(io), config_(std::move(config)), handler_(handler) {}

std::expected<std::uint16_t, std::string> BridgeServer::listen(std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    std::error_code ec = runtime::tcp_listen(acceptor_, endpoint, true);
    if (ec) return std::unexpected(ec.message());
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec) return std::unexpected(ec.message());
    accept();
    return port_;
}

void BridgeServer::stop() {
    std::error_code ignored;
    acceptor_.close(ignored);
}

void BridgeServer::accept() {
    runtime::tcp_accept(acceptor_, io_.get_executor(), [this](std::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
        } else {
            std::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            // Not make_shared: the 64 KiB read buffer goes with the socket,
            // whatever weak references to the connection remain.
            const std::shared_ptr<Link> link(new Link(std::move(socket)));
            link->start(std::make_shared<HttpExchange>(*this, *link));
        }
        accept();
    });
}

bool BridgeServer::token_matches(const net::HttpRequest& request) const {
    const auto token = net::query_param(request.query, "token");
    if (!token || token->size() != config_.token.size() || config_.token.empty()) return false;
    return sodium_memcmp(token->data(), config_.token.data(), token->size()) == 0;
}

int BridgeServer::upgrade_refusal(const net::HttpRequest& request) const {
    if (request.method != "GET") return 405;
    if (!token_matches(request)) return 403;
    // A browser always names the page's origin; only our own page may connect.
    if (const std::string* origin = request.header("origin")) {
        if (*origin != fmt::format("http://127.0.0.1:{}", port_) &&
            *origin != fmt::format("http://localhost:{}", port_))
            return 403;
    }
    if (!request.header_has_token("upgrade", "websocket") ||
        !request.header_has_token("connection", "upgrade"))
        return 400;
    const std::string* version = request.header("sec-websocket-version");
    if (!version || *version != "13") return 426;
    if (!request.header("sec-websocket-key")) return 400;
    return 0;
}

BridgeServer::HttpAnswer BridgeServer::http_answer(const net::HttpRequest& request) const {
    const auto plain = [](int status, std::string body) {
        return HttpAnswer{
            status,
            {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
            std::move(body)};
    };
    if (request.method != "GET" && request.method != "HEAD") return plain(405, "method not allowed\n");
    if (request.path == "/__devhost/window-ops") {
        if (!token_matches(request)) return plain(403, "forbidden\n");
        return {200, {{"Content-Type", "application/json"}}, handler_.window_ops_json()};
    }
    auto served = assets::asset_serve(*config_.ui, request.path, config_.cloud_server);
    if (!served) {
        if (served.error().kind() == ErrorKind::NotFound) return plain(404, "not found\n");
        return plain(500, error_message(served.error()) + "\n");
    }
    return {200, served->headers(), std::move(served->body)};
}

}  // namespace kelvo::app::shell::devhost
