#pragma once
// The devhost's loopback server: the built front-end over HTTP and the command
// bridge over a WebSocket at /bridge, both guarded by the session token.
//
// A bridge opened with "stream=KEY" sends nothing back on its WebSocket: what
// it would send goes, in the same order, on the response to
// GET /bridge/stream?token=...&key=KEY, which stays open for the bridge's life.
// A browser takes a response body in far larger pieces than WebSocket frames,
// so terminal output keeps up with the page; until that request comes, what
// the bridge sends is held. Each message on the stream is one kind byte ('t'
// text, 'b' binary), its length as four bytes, high byte first, then itself.

#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/shell/assets/file_source.h"
#include "app/shell/envelope.h"
#include "app/shell/net/http.h"
#include "app/shell/send_lanes.h"

namespace kelvo::app::shell::devhost {

// A page's bridge connection as the shell sees it. Thread-safe: frames queue in
// call order and are written on the server's thread.
class BridgePeer {
  public:
    virtual ~BridgePeer() = default;
    // A text frame (a channel message) in order with the output of `stream`
    // sent before it (send_lanes.h).
    virtual void send_text(std::string payload, std::uint32_t stream) = 0;
    // A call's answer or an event: ahead of terminal output still waiting.
    virtual void send_answer(std::string payload) = 0;
    // A binary frame (terminal output of `stream` as envelope_bytes_binary writes it).
    virtual void send_binary(std::string payload, std::uint32_t stream) = 0;
    // Calls `ready` once the output of `stream` sent so far has been handed
    // to the connection's socket, or at once when nothing of it waits or the
    // connection is gone. Any thread; never within the bridge's locks. A peer
    // that keeps no output calls it at once.
    virtual void when_output_taken(std::uint32_t stream, std::function<void()> ready) {
        (void)stream;
        ready();
    }
    virtual void close(std::uint16_t code, std::string reason) = 0;
};

// What the server hands on. Called on the server's thread.
class BridgeHandler {
  public:
    virtual ~BridgeHandler() = default;
    virtual void bridge_opened(const std::shared_ptr<BridgePeer>& peer) = 0;
    virtual void bridge_closed(const std::shared_ptr<BridgePeer>& peer) = 0;
    virtual void bridge_call(const std::shared_ptr<BridgePeer>& peer, shell::IncomingCall call) = 0;
    // The JSON text served at /__devhost/window-ops.
    virtual std::string window_ops_json() = 0;
};

struct BridgeConfig {
    std::string token;
    // The front-end, served as the window serves its embedded set.
    std::shared_ptr<const assets::FileSource> ui;
    // The application's cloud server: its socket is the one the page's policy lets it reach.
    std::string cloud_server;
    // Refused before they are buffered.
    std::size_t max_message = 16 * 1024 * 1024;
};

class BridgeServer {
  public:
    BridgeServer(asio::io_context& io, BridgeConfig config, BridgeHandler& handler);
    // Binds 127.0.0.1:port (0 picks a free one) and starts accepting; the bound
    // port, or the system's reason why not.
    std::expected<std::uint16_t, std::string> listen(std::uint16_t port);
    void stop();

    // Answer to a plain HTTP request (not the upgrade). Public for tests.
    struct HttpAnswer {
        int status;
        net::HttpHeaders headers;
        std::string body;
    };
    HttpAnswer http_answer(const net::HttpRequest& request) const;
    // Whether an upgrade request may open the bridge: 0 when it may, else the HTTP status.
    int upgrade_refusal(const net::HttpRequest& request) const;

  private:
    class Link;
    class HttpExchange;
    class BridgeSocket;
    class StreamResponse;
    void accept();
    bool token_matches(const net::HttpRequest& request) const;
    // Bridges waiting for their stream, by key; touched on the server's thread only.
    std::map<std::string, std::weak_ptr<BridgeSocket>> awaiting_stream_;

    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    BridgeConfig config_;
    BridgeHandler& handler_;
    std::uint16_t port_ = 0;
};

}  // namespace kelvo::app::shell::devhost
