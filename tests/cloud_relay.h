#pragma once
// The sharing relay of the test cloud server: WebSocket rooms under
// /v1/share/{room}/host?ticket= and /v1/share/{room}/guest. The host's socket
// gets {"t":"join"|"leave","id":n} texts and every guest frame with its 4-byte
// big-endian guest id in front; it sends frames with the same prefix, which
// the relay strips before handing them to that guest. Close codes: 4000 the
// host left, 4001 the room is full, 4004 no such room, 4008 a guest's backlog
// passed the limit. Switches let a test close, stall, replay, relabel,
// reorder or drop on purpose, as a hostile relay would.
//
// Every socket of the relay runs on one strand; the room table is guarded by
// a mutex so that the server's control routes can read it from other threads.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "app/shell/net/http.h"
#include "core/json/value.h"

namespace kelvo::testing {

using RelayStream = asio::ssl::stream<asio::ip::tcp::socket>;

class ShareRelay {
  public:
    explicit ShareRelay(asio::io_context& io);
    ~ShareRelay();
    ShareRelay(const ShareRelay&) = delete;
    ShareRelay& operator=(const ShareRelay&) = delete;

    // A room that POST /v1/share opened.
    void add_room(const std::string& room, const std::string& ticket);

    // True when the request asks for a relay socket.
    static bool wants(const app::shell::net::HttpRequest& request);
    // Answers the upgrade (or refuses it) and carries messages until the
    // socket closes. `leftover` holds bytes read past the request head.
    void serve(RelayStream stream, app::shell::net::HttpRequest request, std::string leftover);

    // ---- switches (any thread) -------------------------------------------------
    void set_guest_limit(std::size_t limit);
    // A guest whose unsent bytes pass this is closed with 4008.
    void set_backlog_limit(std::size_t bytes);
    // The /_test/share/... routes: `action` is the part after /_test/share/.
    // Returns the reply object, or a fault text.
    std::variant<json::Value, std::string> control(const std::string& action, const json::Value& body);
    // Closes every socket and forgets every room.
    void reset();

    struct Peer;
    struct Room;

  private:
    asio::awaitable<void> run_peer(std::shared_ptr<Peer> peer, std::string leftover);
    asio::awaitable<void> read_loop(std::shared_ptr<Peer> peer, std::string leftover);
    asio::awaitable<void> write_loop(std::shared_ptr<Peer> peer);

    // The rest need the mutex held and run on the strand.
    void send(Peer& peer, std::string frame, bool data);
    void close_peer(Peer& peer, std::uint16_t code, std::string_view reason);
    void on_binary(Peer& peer, std::string payload);
    void on_gone(Peer& peer);
    bool host_paused(const Peer& host) const;
    void resume_host(const std::string& room);
    Room* find_room(const json::Value& body, std::string& fault);

    asio::strand<asio::io_context::executor_type> strand_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Room>> rooms_;
    std::string newest_room_;
    std::size_t guest_limit_ = 8;
    std::size_t backlog_limit_ = 16 << 20;
};

}  // namespace kelvo::testing
