/*
 * Answers the handshake key, decodes masked client frames and builds server frames. The decoder
 * reads from offset_ in the bytes that feed() appended and advances only past a whole frame, so
 * one cut short is parsed again from its start on the next call. Data frames gather in partial_
 * until FIN, while control frames go straight out, even between fragments. Take messages until
 * next() yields none, then tell a fault from a need for more bytes.
 */
#include "app/shell/net/websocket.h"

#include <openssl/evp.h>

#include <array>

#include "core/text/base64.h"
#include "core/text/utf8.h"

namespace kelvo::app::shell::net {

namespace {

constexpr std::string_view ws_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

// Hashes the key as the text received, not base64-decoded, followed by the fixed RFC 6455 suffix.
// SHA-1 fills 20 bytes of digest, which encode to 28 characters.
std::string ws_accept_key(std::string_view client_key) {
    std::string input(client_key);
    input.append(ws_guid);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha1(), nullptr);
    return text::base64_encode(std::span<const std::uint8_t>(digest.data(), size));
}

WsDecoder::Next WsDecoder::next() {
    for (;;) {
        const std::size_t available = buffer_.size() - offset_;
        if (available < 2) return {};
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
        const bool fin = p[0] & 0x80;
        const unsigned rsv = p[0] & 0x70;
        const unsigned op = p[0] & 0x0F;
        const bool masked = p[1] & 0x80;
        std::uint64_t length = p[1] & 0x7F;
        std::size_t header = 2;
        if (rsv != 0) return {{}, WsFault{ws_close_protocol, "reserved bits set"}};
        if (!masked) return {{}, WsFault{ws_close_protocol, "client frames must be masked"}};
        const bool control = op >= 8;
        if (op != 0 && op != 1 && op != 2 && op != 8 && op != 9 && op != 10)
            return {{}, WsFault{ws_close_protocol, "unknown opcode"}};
        // Lengths 0 to 125 stand for themselves; 126 and 127 announce a 2-byte or 8-byte
        // big-endian length. Bytes 01 2C after 126 give 300.
        if (length == 126) {
            if (available < 4) return {};
            length = (std::uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (length == 127) {
            if (available < 10) return {};
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            header = 10;
        }
        // Comes before the size check, so an overlong ping is a protocol fault and not "too big".
        if (control && (!fin || length > 125)) return {{}, WsFault{ws_close_protocol, "bad control frame"}};
        // A fragment counts together with what partial_ holds: 60 bytes after 60 exceed a cap of
        // 100. Control frames are not part of that message and count alone.
        const std::uint64_t joined = control ? length : partial_.size() + length;
        if (joined > max_message_) return {{}, WsFault{ws_close_too_big, "message too big"}};
        if (available < header + 4 + length) return {};

        const unsigned char* mask = p + header;
        std::string payload(reinterpret_cast<const char*>(mask + 4), static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        offset_ += header + 4 + static_cast<std::size_t>(length);
        // Keep the buffer from growing without bound over a long connection.
        if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
            // p and mask point into buffer_ and must not be used after this; the payload was
            // copied out above. More than half is consumed here, so the erase shifts fewer bytes
            // than it drops: 30000 against 70000 in a buffer of 100000.
            buffer_.erase(0, offset_);
            offset_ = 0;
        }

        const auto opcode = static_cast<WsOpcode>(op);
        if (control) return {WsMessage{opcode, std::move(payload)}, {}};
        if (opcode == WsOpcode::Continuation) {
            if (!partial_opcode_) return {{}, WsFault{ws_close_protocol, "continuation without a message"}};
            partial_.append(payload);
        } else {
            if (partial_opcode_)
                return {{}, WsFault{ws_close_protocol, "new message inside a fragmented one"}};
            // The opcode, not partial_, marks an open message, since a first fragment may be
            // empty.
            partial_opcode_ = opcode;
            partial_ = std::move(payload);
        }
        if (!fin) continue;
        WsMessage message{*partial_opcode_, std::move(partial_)};
        partial_opcode_.reset();
        partial_.clear();
        // Checked on the joined message, because a fragment may end in the middle of a character.
        if (message.opcode == WsOpcode::Text && !text::utf8_valid(message.payload))
            return {{}, WsFault{ws_close_invalid_data, "text frame is not UTF-8"}};
        return {std::move(message), {}};
    }
}

std::string ws_frame(WsOpcode opcode, std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 10);
    out.push_back(static_cast<char>(0x80 | static_cast<unsigned>(opcode)));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    out.append(payload);
    return out;
}

// A control payload holds at most 125 bytes, so the two code bytes leave 123 for the reason. Code
// 1009 goes out as 03 F1.
std::string ws_close_frame(std::uint16_t code, std::string_view reason) {
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason.substr(0, 123));
    return ws_frame(WsOpcode::Close, payload);
}

}  // namespace kelvo::app::shell::net
