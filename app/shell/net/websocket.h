#pragma once
// The server side of RFC 6455: the handshake key and an incremental frame codec.
// Written by hand so the devhost and the test relay need nothing beyond asio
// and OpenSSL.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::app::shell::net {

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string ws_accept_key(std::string_view client_key);

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes the devhost sends.
inline constexpr std::uint16_t ws_close_normal = 1000;
inline constexpr std::uint16_t ws_close_protocol = 1002;
inline constexpr std::uint16_t ws_close_invalid_data = 1007;
inline constexpr std::uint16_t ws_close_too_big = 1009;

// One complete message (fragments joined) or control frame.
struct WsMessage {
    WsOpcode opcode;
    std::string payload;
};

// A protocol fault: the connection is closed with this code and reason.
struct WsFault {
    std::uint16_t code;
    std::string reason;
};

// Feed bytes as they arrive; take messages out one at a time. Client frames must
// be masked. Messages above max_message bytes are refused before they are
// buffered, so a hostile length cannot make us allocate it.
class WsDecoder {
  public:
    explicit WsDecoder(std::size_t max_message) : max_message_(max_message) {}

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // A message, nothing yet (need more bytes), or a fault after which the
    // decoder must not be used again.
    struct Next {
        std::optional<WsMessage> message;
        std::optional<WsFault> fault;
    };
    Next next();

  private:
    std::size_t max_message_;
    std::string buffer_;
    std::size_t offset_ = 0;
    // A fragmented data message being joined.
    std::optional<WsOpcode> partial_opcode_;
    std::string partial_;
};

// An unmasked server frame with FIN set.
std::string ws_frame(WsOpcode opcode, std::string_view payload);
std::string ws_close_frame(std::uint16_t code, std::string_view reason);

}  // namespace kelvo::app::shell::net
