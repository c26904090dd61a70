/*
 * Drives the frame codec and the handshake key with known bytes. client_frame takes a raw first
 * byte, so a test can set FIN, reserved bits and opcode freely, including combinations the decoder
 * must refuse. The decoder tests feed such frames and take results from next(), while the encoding
 * test compares server frames with literal bytes.
 */
#include "app/shell/net/websocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app::shell::net {
namespace {

// A client frame: masked, as browsers send them.
std::string client_frame(unsigned first_byte, std::string_view payload, std::uint32_t mask = 0x37fa213d) {
    std::string out;
    out.push_back(static_cast<char>(first_byte));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        // The top bit says the frame is masked and the low seven carry the length, so 3 bytes give
        // 0x83.
        out.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    // Most significant byte first: 0x37fa213d becomes 37 fa 21 3d, the mask also used in the
    // literal Hello frame below.
    const unsigned char m[4] = {static_cast<unsigned char>(mask >> 24),
                                static_cast<unsigned char>(mask >> 16), static_cast<unsigned char>(mask >> 8),
                                static_cast<unsigned char>(mask)};
    for (unsigned char b : m) out.push_back(static_cast<char>(b));
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ m[i % 4]));
    return out;
}

TEST(WebSocket, AcceptKeyOfTheStandardsExample) {
    EXPECT_EQ(ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocket, DecodesTheStandardsMaskedHello) {
    WsDecoder decoder(1024);
    // Two header bytes, four of mask and five of payload make 11. 0x7f ^ 0x37 is 0x48, 'H'; the
    // fifth byte starts the mask over, and 0x58 ^ 0x37 is 'o'.
    decoder.feed(std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
    auto next = decoder.next();
    ASSERT_TRUE(next.message);
    EXPECT_EQ(next.message->opcode, WsOpcode::Text);
    EXPECT_EQ(next.message->payload, "Hello");
    EXPECT_FALSE(decoder.next().message);
}

TEST(WebSocket, FramesSplitAtEveryByteAndBackToBack) {
    const std::string big(70000, 'x');   // needs the 64-bit length form
    const std::string medium(300, 'y');  // the 16-bit form
    const std::string wire = client_frame(0x81, "one") + client_frame(0x82, medium) + client_frame(0x81, big);
    WsDecoder decoder(1 << 20);
    std::vector<WsMessage> got;
    // Feeding single bytes stops the decoder at every point inside header, mask and payload. The
    // last frame takes offset_ to 9 + 308 + 70014 = 70331, past 65536, so the buffer compaction
    // runs too.
    for (char c : wire) {
        decoder.feed(std::string_view(&c, 1));
        for (auto next = decoder.next(); next.message; next = decoder.next()) got.push_back(*next.message);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload, "one");
    EXPECT_EQ(got[1].opcode, WsOpcode::Binary);
    EXPECT_EQ(got[1].payload, medium);
    EXPECT_EQ(got[2].payload, big);
}

TEST(WebSocket, JoinsFragmentsAroundAPing) {
    WsDecoder decoder(1024);
    // 01 is text without FIN, 89 a whole ping, 80 the final continuation. The first next() stores
    // "Hel", goes on and returns the ping; the second appends "lo".
    decoder.feed(client_frame(0x01, "Hel") + client_frame(0x89, "p") + client_frame(0x80, "lo"));
    auto ping = decoder.next();
    ASSERT_TRUE(ping.message);
    EXPECT_EQ(ping.message->opcode, WsOpcode::Ping);
    auto text = decoder.next();
    ASSERT_TRUE(text.message);
    EXPECT_EQ(text.message->opcode, WsOpcode::Text);
    EXPECT_EQ(text.message->payload, "Hello");
}

TEST(WebSocket, ProtocolFaults) {
    struct Case {
        const char* name;
        std::string wire;
        std::uint16_t code;
    };
    std::string unmasked = "\x81\x02hi";
    std::string huge_header = "\x82\xff";                               // masked, 64-bit length
    // The explicit size keeps the zero bytes, at which a plain literal would end.
    huge_header += std::string("\x00\x00\x00\x01\x00\x00\x00\x00", 8);  // 4 GiB, no payload follows
    // With the cap of 100 used below, 101 bytes fail alone and 60 + 60 fail on the second
    // fragment. The 126-byte ping breaks both the control limit and the cap; its expected code
    // pins which check comes first.
    const std::vector<Case> cases = {
        {"unmasked client frame", unmasked, ws_close_protocol},
        {"reserved bit", client_frame(0xC1, "x"), ws_close_protocol},
        {"unknown opcode", client_frame(0x83, "x"), ws_close_protocol},
        {"fragmented ping", client_frame(0x09, "x"), ws_close_protocol},
        {"long ping", client_frame(0x89, std::string(126, 'p')), ws_close_protocol},
        {"continuation first", client_frame(0x80, "x"), ws_close_protocol},
        {"text inside fragments", client_frame(0x01, "a") + client_frame(0x81, "b"), ws_close_protocol},
        {"over the cap", client_frame(0x81, std::string(101, 'x')), ws_close_too_big},
        {"fragments over the cap",
         client_frame(0x01, std::string(60, 'x')) + client_frame(0x80, std::string(60, 'x')),
         ws_close_too_big},
        {"length refused before its bytes arrive", huge_header, ws_close_too_big},
        {"text not UTF-8", client_frame(0x81, "\xff\xfe"), ws_close_invalid_data},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh decoder, since one that has returned a fault must not be used
        // again.
        WsDecoder decoder(100);
        decoder.feed(c.wire);
        WsDecoder::Next next = decoder.next();
        while (next.message) next = decoder.next();
        ASSERT_TRUE(next.fault) << c.name;
        EXPECT_EQ(next.fault->code, c.code) << c.name;
    }
}

TEST(WebSocket, ServerFramesUseTheShortestLength) {
    EXPECT_EQ(ws_frame(WsOpcode::Text, "hi"), std::string("\x81\x02hi", 4));
    const std::string f126 = ws_frame(WsOpcode::Binary, std::string(126, 'a'));
    // 126 is the first size that needs the 16-bit form: marker 7e, then 00 7e.
    EXPECT_EQ(f126.substr(0, 4), std::string("\x82\x7e\x00\x7e", 4));
    const std::string f64k = ws_frame(WsOpcode::Text, std::string(65536, 'a'));
    // 65536 is one past the 16-bit range, so marker 7f and an eight-byte length are expected.
    EXPECT_EQ(f64k.substr(0, 10), std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
    // Length 5 is two code bytes plus three of text. The literal is split because b is a hex digit
    // and would be read as part of the escape before it.
    EXPECT_EQ(ws_close_frame(1009, "big"), std::string("\x88\x05\x03\xf1"
                                                       "big",
                                                       7));
}

}  // namespace
}  // namespace kelvo::app::shell::net
