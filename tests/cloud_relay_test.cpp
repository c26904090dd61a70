// The test server's sharing relay, driven by a small WebSocket client of our
// own over TLS: rooms, guest numbering, prefixed and bare frames, refusals at
// the upgrade, every close code, and the switches the browser tests use.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/cloud/client.h"
#include "core/json/parse.h"
#include "tests/cloud_server.h"
#include "tests/temp_dir.h"

// g++ 12 pairs asio's coroutine frame delete with the wrong allocation when it
// inlines the frames of the connection coroutines: a false report.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
using Tcp = asio::ip::tcp;

constexpr auto wait_bound = 10s;

struct Message {
    int opcode = -1;  // 1 text, 2 binary, 8 close; -1 nothing came
    std::string payload;
    int close_code() const {
        return payload.size() >= 2
                   ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1])
                   : 1005;
    }
};

std::string be32(std::uint32_t id) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((id >> shift) & 0xFF));
    return out;
}

// A WebSocket client as a browser is one: masked frames, TLS against the run's CA.
class Client {
  public:
    Client(const CloudServer& server, const std::string& target)
        : tls_(asio::ssl::context::tls_client), stream_(io_, tls_) {
        tls_.load_verify_file(server.ca_file().string());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        std::error_code ec;
        stream_.lowest_layer().connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()), ec);
        if (ec) throw std::runtime_error("connect: " + ec.message());
        stream_.handshake(asio::ssl::stream_base::client, ec);
        if (ec) throw std::runtime_error("tls: " + ec.message());
        const std::string head =
            "GET " + target +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        asio::write(stream_, asio::buffer(head), ec);
        if (!ec) {
            run(
                [&](auto done) {
                    asio::async_read_until(stream_, asio::dynamic_buffer(in_), "\r\n\r\n", done);
                },
                "the answer to the upgrade");
        }
        const auto end = in_.find("\r\n\r\n");
        if (end == std::string::npos) throw std::runtime_error("no answer to the upgrade");
        status_ = std::stoi(in_.substr(9, 3));
        in_.erase(0, end + 4);
    }

    int status() const { return status_; }

    void send(int opcode, std::string_view payload) {
        std::string frame;
        frame.push_back(static_cast<char>(0x80 | opcode));
        const std::uint64_t n = payload.size();
        if (n < 126) {
            frame.push_back(static_cast<char>(0x80 | n));
        } else if (n <= 0xFFFF) {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>(n >> 8));
            frame.push_back(static_cast<char>(n & 0xFF));
        } else {
            frame.push_back(static_cast<char>(0x80 | 127));
            for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < payload.size(); ++i)
            frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        std::error_code ec;
        asio::write(stream_, asio::buffer(frame), ec);
    }
    void binary(std::string_view payload) { send(2, payload); }
    void text(std::string_view payload) { send(1, payload); }
    void close(int code) {
        send(8, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
    }

    // The next message from the relay, waiting at most wait_bound for it.
    Message next(const char* what) {
        for (;;) {
            if (auto m = parse()) return *m;
            std::size_t before = in_.size();
            bool failed = false;
            run(
                [&](auto done) {
                    asio::async_read(stream_, asio::dynamic_buffer(in_), asio::transfer_at_least(1), done);
                },
                what, &failed);
            if (failed || in_.size() == before) return {};
        }
    }

    // The next message, which must be a close: its code. Answered as a
    // browser answers it.
    int closed_with(const char* what) {
        Message m = next(what);
        EXPECT_EQ(m.opcode, 8) << what << ": " << m.payload;
        if (m.opcode != 8) return -1;
        close(m.close_code());
        return m.close_code();
    }

    // After a close both ways: reads the connection to the relay's end, then
    // sends more, as a browser may (its TLS close_notify), and ends its own
    // side. The error the connection ends with then: eof when the relay read
    // those bytes, a reset when it had let the socket go with them unread.
    std::error_code end_after_close() {
        auto& socket = stream_.next_layer();
        std::string sink(4096, '\0');
        auto read_to_end = [&](const char* what) {
            std::error_code end;
            while (!end) {
                bool failed = false;
                run(
                    [&](auto done) {
                        socket.async_read_some(asio::buffer(sink),
                                               [&end, done](std::error_code ec, std::size_t n) {
                                                   end = ec;
                                                   done(ec, n);
                                               });
                    },
                    what, &failed);
                if (failed && !end) end = asio::error::timed_out;
            }
            return end;
        };
        if (auto end = read_to_end("the relay to end its side"); end != asio::error::eof) return end;
        std::error_code ec;
        asio::write(socket, asio::buffer(std::string_view("after the close")), ec);
        if (!ec) socket.shutdown(Tcp::socket::shutdown_send, ec);
        return ec ? ec : read_to_end("the end after our own");
    }

  private:
    std::optional<Message> parse() {
        if (in_.size() < 2) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
        std::uint64_t n = p[1] & 0x7F;
        std::size_t header = 2;
        if (n == 126) {
            if (in_.size() < 4) return std::nullopt;
            n = (std::uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (n == 127) {
            if (in_.size() < 10) return std::nullopt;
            n = 0;
            for (int i = 0; i < 8; ++i) n = (n << 8) | p[2 + i];
            header = 10;
        }
        if (in_.size() < header + n) return std::nullopt;
        Message m{p[0] & 0x0F, in_.substr(header, n)};
        in_.erase(0, header + n);
        return m;
    }

    // Runs one asynchronous step with a bound; a step that does not finish in
    // time fails the test, naming what it waited for.
    template <class Start>
    void run(Start start, const char* what, bool* failed = nullptr) {
        std::optional<std::error_code> result;
        start([&](std::error_code ec, std::size_t) { result = ec; });
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + wait_bound;
        while (!result && std::chrono::steady_clock::now() < deadline) io_.run_one_for(100ms);
        if (!result) {
            ADD_FAILURE() << "timed out waiting for " << what;
            std::error_code ec;
            stream_.lowest_layer().cancel(ec);
            io_.run_for(1s);
        }
        if (failed) *failed = !result || *result;
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    asio::ssl::stream<Tcp::socket> stream_;
    std::string in_;
    int status_ = 0;
};

class Relay : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = CloudServer::start(dir_.path());
        ASSERT_TRUE(started) << error_message(started.error());
        server_ = std::move(*started);
        token_ = server_->add_device("ann@example.com").token;
    }

    // POST /v1/share as the signed-in device: room and ticket.
    std::pair<std::string, std::string> open_room() {
        auto client = cloud::cloud_client_new(server_->address(), server_->ca_file(), token_);
        EXPECT_TRUE(client);
        cloud::CloudRequest request;
        request.method = cloud::Method::Post;
        request.path = "/v1/share";
        auto body = cloud::cloud_send(*client, request);
        EXPECT_TRUE(body) << error_message(body.error());
        auto parsed = json::parse_value(*body);
        return {parsed->find("room")->as_string(), parsed->find("ticket")->as_string()};
    }

    std::unique_ptr<Client> host(const std::string& room, const std::string& ticket) {
        auto c = std::make_unique<Client>(*server_, "/v1/share/" + room + "/host?ticket=" + ticket);
        EXPECT_EQ(c->status(), 101);
        return c;
    }
    std::unique_ptr<Client> guest(const std::string& room) {
        auto c = std::make_unique<Client>(*server_, "/v1/share/" + room + "/guest");
        EXPECT_EQ(c->status(), 101);
        return c;
    }
    void control(const std::string& action, const std::string& body) {
        auto done = server_->relay_control(action, body);
        ASSERT_TRUE(done) << action << ": " << error_message(done.error());
    }

    // Polls the relay's room list until it holds `text`.
    void wait_for_rooms(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + wait_bound;
        while (std::chrono::steady_clock::now() < deadline) {
            auto rooms = server_->relay_control("rooms");
            if (rooms && rooms->find(text) != std::string::npos) return;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "timed out waiting for the relay's rooms to show " << text;
    }

    TempDir dir_{"kelvo-relay-test"};
    std::unique_ptr<CloudServer> server_;
    std::string token_;
};

TEST_F(Relay, CarriesFramesBetweenHostAndNumberedGuests) {
    auto [room, ticket] = open_room();
    ASSERT_EQ(room.size(), 22u);
    auto h = host(room, ticket);
    auto g1 = guest(room);
    EXPECT_EQ(h->next("the first join").payload, R"({"t":"join","id":1})");
    auto g2 = guest(room);
    EXPECT_EQ(h->next("the second join").payload, R"({"t":"join","id":2})");

    // Guest frames reach the host with the guest's id in front; text is not relayed.
    g1->text("not for anyone");
    g1->binary("frame-one");
    Message m = h->next("guest 1's frame");
    EXPECT_EQ(m.opcode, 2);
    EXPECT_EQ(m.payload, be32(1) + "frame-one");
    g2->binary(std::string(70000, 'x'));
    EXPECT_EQ(h->next("guest 2's long frame").payload, be32(2) + std::string(70000, 'x'));

    // Host frames lose their prefix and go to the guest they name only; a
    // message too short to carry an id, or for a guest not there, goes nowhere.
    h->binary("abc");
    h->binary(be32(9) + "nobody");
    h->binary(be32(2) + "for-two");
    h->binary(be32(1) + "for-one");
    m = g1->next("the frame for guest 1");
    EXPECT_EQ(m.opcode, 2);
    EXPECT_EQ(m.payload, "for-one");
    EXPECT_EQ(g2->next("the frame for guest 2").payload, "for-two");

    g1->close(1000);
    EXPECT_EQ(g1->closed_with("the close echo"), 1000);
    EXPECT_EQ(h->next("guest 1 leaving").payload, R"({"t":"leave","id":1})");

    // Ids are never reused within a room.
    auto g3 = guest(room);
    EXPECT_EQ(h->next("the third join").payload, R"({"t":"join","id":3})");

    // The host's close ends the room: its guests get 4000, later ones 4004.
    h->close(1000);
    EXPECT_EQ(g2->closed_with("the room's end"), 4000);
    EXPECT_EQ(g3->closed_with("the room's end"), 4000);
    EXPECT_EQ(guest(room)->closed_with("a room that ended"), 4004);
}

TEST_F(Relay, RefusesHostSocketsAtTheUpgrade) {
    auto [room, ticket] = open_room();
    struct Case {
        std::string target;
        int status;
    } cases[] = {
        {"/v1/share/" + room + "/host?ticket=tk-wrong", 403},
        {"/v1/share/" + room + "/host", 403},
        {"/v1/share/" + room + "/host?ticket=" + ticket + "x", 403},
        {"/v1/share/AAAAAAAAAAAAAAAAAAAAAA/host?ticket=" + ticket, 404},
        {"/v1/share/" + room + "/other", 404},
    };
    for (const auto& c : cases) EXPECT_EQ(Client(*server_, c.target).status(), c.status) << c.target;
    auto h = host(room, ticket);
    EXPECT_EQ(Client(*server_, "/v1/share/" + room + "/host?ticket=" + ticket).status(), 409);
}

TEST_F(Relay, GuestsMeetTheirCloseCodes) {
    EXPECT_EQ(guest("AAAAAAAAAAAAAAAAAAAAAA")->closed_with("a room never opened"), 4004);

    server_->set_relay_limits(2, 16 << 20);
    auto [room, ticket] = open_room();
    auto h = host(room, ticket);
    auto g1 = guest(room);
    auto g2 = guest(room);
    EXPECT_EQ(guest(room)->closed_with("a full room"), 4001);

    // Forced codes, one guest at a time.
    control("close", R"({"guest":1,"code":4321})");
    EXPECT_EQ(g1->closed_with("the forced close"), 4321);
    control("close", R"({"guest":2,"code":4008})");
    EXPECT_EQ(g2->closed_with("the forced slow close"), 4008);
    for (const char* text : {R"({"t":"join","id":1})", R"({"t":"join","id":2})"})
        EXPECT_EQ(h->next(text).payload, text);
    // Each guest's end is told once its connection has ended, which two
    // closes in a row may finish in either order.
    std::multiset<std::string> leaves;
    for (int i = 0; i < 2; ++i) leaves.insert(h->next("a leave").payload);
    EXPECT_EQ(leaves, (std::multiset<std::string>{R"({"t":"leave","id":1})", R"({"t":"leave","id":2})"}));
}

// The relay ends a closed connection in order: its side first, then it reads
// what the peer still sends. Closing with unread bytes resets the connection,
// and a browser then reports a close that was not clean.
TEST_F(Relay, EndsAClosedConnectionWithoutAReset) {
    auto refused = guest("AAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_EQ(refused->closed_with("a room never opened"), 4004);
    EXPECT_EQ(refused->end_after_close(), asio::error::eof);

    auto [room, ticket] = open_room();
    auto h = host(room, ticket);
    auto g = guest(room);
    EXPECT_EQ(h->next("the guest's join").payload, R"({"t":"join","id":1})");
    control("close", R"({"guest":1,"code":4000})");
    ASSERT_EQ(g->closed_with("the forced close"), 4000);
    EXPECT_EQ(g->end_after_close(), asio::error::eof);
}

TEST_F(Relay, ClosesAGuestWhoseBacklogPassesTheLimit) {
    server_->set_relay_limits(8, 64 * 1024);
    auto [room, ticket] = open_room();
    auto h = host(room, ticket);
    auto g = guest(room);
    EXPECT_EQ(h->next("the join").payload, R"({"t":"join","id":1})");
    control("stall", R"({"guest":1})");
    // The stall is in place before anything is sent.
    wait_for_rooms(R"("stalled":true)");
    for (int i = 0; i < 4; ++i) h->binary(be32(1) + std::string(32 * 1024, 'o'));
    // What was never written is dropped; the close still goes out.
    EXPECT_EQ(g->closed_with("the slow guest's close"), 4008);
}

TEST_F(Relay, ReplaysAndDropsGuestFramesOnRequest) {
    auto [room, ticket] = open_room();
    auto h = host(room, ticket);
    auto g = guest(room);
    EXPECT_EQ(h->next("the join").payload, R"({"t":"join","id":1})");
    g->binary("keys-1");
    g->binary("keys-2");
    EXPECT_EQ(h->next("keys-1").payload, be32(1) + "keys-1");
    EXPECT_EQ(h->next("keys-2").payload, be32(1) + "keys-2");
    control("replay", R"({"guest":1,"count":2})");
    EXPECT_EQ(h->next("the replayed keys-1").payload, be32(1) + "keys-1");
    EXPECT_EQ(h->next("the replayed keys-2").payload, be32(1) + "keys-2");
    EXPECT_FALSE(server_->relay_control("replay", R"({"guest":1,"count":65})"));

    control("drop", R"({"guest":1,"direction":"to_host"})");
    g->binary("lost");
    g->binary("kept");
    EXPECT_EQ(h->next("the frame after the dropped one").payload, be32(1) + "kept");
    control("drop", R"({"guest":1,"direction":"to_guest","count":1})");
    h->binary(be32(1) + "lost");
    h->binary(be32(1) + "kept");
    EXPECT_EQ(g->next("the host's frame after the dropped one").payload, "kept");
}

TEST_F(Relay, RelabelsReversesAndReplaysEachWayOnRequest) {
    auto [room, ticket] = open_room();
    auto h = host(room, ticket);
    auto g1 = guest(room);
    auto g2 = guest(room);
    EXPECT_EQ(h->next("the first join").payload, R"({"t":"join","id":1})");
    EXPECT_EQ(h->next("the second join").payload, R"({"t":"join","id":2})");

    // A guest's frame goes again under another guest's id.
    g1->binary("keys-of-one");
    EXPECT_EQ(h->next("guest 1's keys").payload, be32(1) + "keys-of-one");
    control("replay", R"({"guest":1,"as":2})");
    EXPECT_EQ(h->next("guest 1's keys as guest 2's").payload, be32(2) + "keys-of-one");

    // The host's frame for one guest goes again to another.
    h->binary(be32(1) + "for-one");
    EXPECT_EQ(g1->next("the frame for guest 1").payload, "for-one");
    control("replay", R"({"guest":1,"direction":"to_guest","as":2})");
    EXPECT_EQ(g2->next("guest 1's frame handed to guest 2").payload, "for-one");
    EXPECT_FALSE(server_->relay_control("replay", R"({"guest":2,"direction":"to_guest"})"));

    // Frames are held back and go on in reverse order, each way.
    control("reverse", R"({"guest":2,"count":3})");
    for (const char* f : {"a", "b", "c"}) g2->binary(f);
    g2->binary("d");
    for (const char* f : {"c", "b", "a", "d"}) EXPECT_EQ(h->next(f).payload, be32(2) + f) << f;
    control("reverse", R"({"guest":2,"direction":"to_guest"})");
    h->binary(be32(2) + "first");
    h->binary(be32(2) + "second");
    EXPECT_EQ(g2->next("the second frame, first").payload, "second");
    EXPECT_EQ(g2->next("the first frame, second").payload, "first");
    EXPECT_FALSE(server_->relay_control("reverse", R"({"guest":2,"count":1})"));
}

}  // namespace
}  // namespace kelvo::testing
