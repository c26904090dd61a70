#include "app/shell/devhost/bridge_server.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "app/shell/devhost/devhost_shell.h"
#include "app/shell/devhost/ui_folder.h"
#include "tests/temp_dir.h"

namespace kelvo::app::shell::devhost {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view token = "0123456789abcdef0123";

// The devhost's shell, counting the bridges that closed.
class CountingShell : public DevhostShell {
  public:
    using DevhostShell::DevhostShell;
    void bridge_closed(const std::shared_ptr<BridgePeer>& peer) override {
        DevhostShell::bridge_closed(peer);
        ++closed;
    }
    std::atomic<int> closed{0};
};

std::shared_ptr<const assets::FileSource> empty_ui(const kelvo::testing::TempDir& dir) {
    auto folder = UiFolder::read(dir.path());
    EXPECT_TRUE(folder) << error_message(folder.error());
    return std::make_shared<UiFolder>(folder ? std::move(*folder) : UiFolder{});
}

// Opens a bridge on `socket`: what came after the answer's head (the first
// frames already, perhaps).
std::string open_bridge(tcp::socket& socket, std::uint16_t port) {
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    const std::string request =
        std::string("GET /bridge?token=") + std::string(token) +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    asio::streambuf in;
    asio::read_until(socket, in, "\r\n\r\n");
    const std::string answer(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 101")) << answer;
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

// A bridge opened and closed from the client's side, as a page that goes away does.
void open_and_close_bridge(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    open_bridge(socket, port);
    socket.close();
}

// A page that went away leaves nothing of its connection behind: a test run
// opens thousands of bridges, and each kept its read buffer (64 KiB) for good.
TEST(BridgeServer, ClosedBridgesLeaveNoBuffersBehind) {
    kelvo::testing::TempDir ui("kelvo-devhost-ui");
    asio::io_context io;
    CountingShell shell(io, nullptr);
    BridgeServer server(io, {.token = std::string(token), .ui = empty_ui(ui)}, shell);
    const auto port = server.listen(0);
    ASSERT_TRUE(port) << port.error();
    auto work = asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });

    auto run = [&](int bridges) {
        const int closed = shell.closed.load() + bridges;
        for (int i = 0; i < bridges; ++i) open_and_close_bridge(*port);
        for (auto until = std::chrono::steady_clock::now() + 30s;
             shell.closed.load() < closed && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        return shell.closed.load() >= closed;
    };
    // The first ones settle what the loop and the allocator keep anyway.
    ASSERT_TRUE(run(20)) << "the server did not see the first bridges close";
    const std::size_t before = mallinfo2().uordblks;
    constexpr int bridges = 200;
    const bool all_closed = run(bridges);
    const std::size_t after = mallinfo2().uordblks;

    work.reset();
    server.stop();
    io.stop();
    loop.join();
    ASSERT_TRUE(all_closed) << "the server did not see every bridge close";
    const std::size_t kept = after > before ? after - before : 0;
    // What may stay is the small routing stub of each page, never its buffers.
    EXPECT_LT(kept / bridges, 1024u) << kept << " bytes kept for " << bridges << " closed bridges";
}

// Hands on the one bridge that opens.
class OnePeer : public BridgeHandler {
  public:
    void bridge_opened(const std::shared_ptr<BridgePeer>& peer) override {
        std::lock_guard lock(mutex);
        opened = peer;
    }
    void bridge_closed(const std::shared_ptr<BridgePeer>&) override {}
    void bridge_call(const std::shared_ptr<BridgePeer>&, shell::IncomingCall) override {}
    std::string window_ops_json() override { return "[]"; }
    std::shared_ptr<BridgePeer> peer() {
        std::lock_guard lock(mutex);
        return opened;
    }
    std::mutex mutex;
    std::shared_ptr<BridgePeer> opened;
};

// The frames a bridge sends, read off the client's socket as they come: text
// frames are answers, binary ones output.
class FrameReader {
  public:
    FrameReader(tcp::socket& socket, std::string first) : socket_(socket), buffer_(std::move(first)) {}

    struct Frame {
        unsigned opcode = 0;
        std::size_t size = 0;
    };
    // The next whole frame, reading as little as it can; none once the
    // connection failed or ended.
    std::optional<Frame> next() {
        for (;;) {
            if (auto frame = parse()) return frame;
            std::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(piece_), ec);
            if (ec) return std::nullopt;
            buffer_.append(piece_.data(), n);
        }
    }

  private:
    std::optional<Frame> parse() {
        if (buffer_.size() < 2) return std::nullopt;
        const unsigned opcode = static_cast<unsigned char>(buffer_[0]) & 0x0f;
        std::uint64_t length = static_cast<unsigned char>(buffer_[1]) & 0x7f;
        std::size_t head = 2;
        if (length == 126 || length == 127) {
            const std::size_t bytes = length == 126 ? 2 : 8;
            if (buffer_.size() < 2 + bytes) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                length = (length << 8) | static_cast<unsigned char>(buffer_[2 + i]);
            head += bytes;
        }
        if (buffer_.size() < head + length) return std::nullopt;
        buffer_.erase(0, head + length);
        return Frame{opcode, static_cast<std::size_t>(length)};
    }

    tcp::socket& socket_;
    std::string buffer_;
    std::array<char, 16 * 1024> piece_{};
};

// A server with one bridge open to a client socket of the test's.
struct OneBridge {
    kelvo::testing::TempDir ui{"kelvo-devhost-ui"};
    asio::io_context io;
    OnePeer handler;
    BridgeServer server{io, {.token = std::string(token), .ui = empty_ui(ui)}, handler};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread loop;
    asio::io_context client_io;
    tcp::socket client{client_io};
    std::optional<FrameReader> frames;
    std::shared_ptr<BridgePeer> peer;

    // Empty when the bridge opened, else why not.
    std::string open() {
        const auto port = server.listen(0);
        if (!port) return port.error();
        loop = std::thread([this] { io.run(); });
        frames.emplace(client, open_bridge(client, *port));
        for (auto until = std::chrono::steady_clock::now() + 30s; !(peer = handler.peer());) {
            if (std::chrono::steady_clock::now() > until) return "the bridge never opened";
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    ~OneBridge() {
        client.close();
        work.reset();
        server.stop();
        io.stop();
        if (loop.joinable()) loop.join();
    }
};

constexpr unsigned text_frame = 0x1;
constexpr unsigned binary_frame = 0x2;

// A page whose tabs stream gets its answers at once, not behind their output:
// with far more output queued than the connection holds, an answer sent last
// arrives long before the last output.
TEST(BridgeServer, AnswersGoAheadOfQueuedOutput) {
    OneBridge bridge;
    ASSERT_EQ(bridge.open(), "");

    // 64 MiB of output, then one answer, while the page reads nothing yet.
    constexpr int outputs = 1024;
    const std::string chunk(64 * 1024, 'o');
    for (int i = 0; i < outputs; ++i) bridge.peer->send_binary(chunk, 1);
    bridge.peer->send_answer(R"({"type":"resolve","id":1,"value":null})");

    int outputs_before_answer = -1, outputs_seen = 0;
    while (outputs_before_answer < 0 || outputs_seen < outputs) {
        const auto frame = bridge.frames->next();
        ASSERT_TRUE(frame) << "the bridge ended before the answer and all output came";
        if (frame->opcode == text_frame)
            outputs_before_answer = outputs_seen;
        else if (frame->opcode == binary_frame)
            ++outputs_seen;
    }
    EXPECT_LT(outputs_before_answer, outputs / 2)
        << "the answer came after " << outputs_before_answer << " of " << outputs << " output frames";
}

// A page that reads its bridge as fast as it can while output keeps coming
// (its tabs stream faster than it draws): an answer sent meanwhile passes the
// output not yet written, and little is written ahead of it. Left to itself,
// the system would buffer megabytes of output ahead of the answer.
TEST(BridgeServer, AnAnswerWaitsBehindLittleOutputWrittenAhead) {
    OneBridge bridge;
    ASSERT_EQ(bridge.open(), "");
    constexpr std::size_t chunk_bytes = 64 * 1024;
    const std::string chunk(chunk_bytes, 'o');
    // Kept ahead of the reader, so that the connection is always full.
    constexpr int queued_ahead = 256;
    int sent = 0;
    for (; sent < queued_ahead; ++sent) bridge.peer->send_binary(chunk, 1);

    // Reading first lets the connection's buffers grow as the system lets them.
    constexpr std::size_t warm_up = 16u << 20;
    std::size_t read = 0;
    std::optional<std::size_t> answer_sent_at;
    std::size_t output_ahead_of_answer = 0;
    for (;;) {
        const auto frame = bridge.frames->next();
        ASSERT_TRUE(frame) << "the bridge ended after " << read << " bytes of output";
        if (frame->opcode == text_frame) {
            ASSERT_TRUE(answer_sent_at) << "an answer came that was not sent";
            output_ahead_of_answer = read - *answer_sent_at;
            break;
        }
        read += frame->size;
        bridge.peer->send_binary(chunk, 1);
        ++sent;
        if (!answer_sent_at && read >= warm_up) {
            answer_sent_at = read;
            bridge.peer->send_answer(R"({"type":"resolve","id":1,"value":null})");
        }
    }
    EXPECT_LT(output_ahead_of_answer, std::size_t{1} << 20)
        << "the answer came after " << output_ahead_of_answer << " bytes of output sent before it";
}

// Output waiting for the page waits in one place: a tab's producer is told
// its output was taken only once the bridge handed it to the socket, so it
// keeps the rest itself; a bridge that goes lets every producer go on.
TEST(BridgeServer, AProducerWaitsUntilItsOutputIsWritten) {
    OneBridge bridge;
    ASSERT_EQ(bridge.open(), "");
    constexpr int outputs = 256;  // 16 MiB, far more than the connection holds
    const std::string chunk(64 * 1024, 'o');
    for (int i = 0; i < outputs; ++i) bridge.peer->send_binary(chunk, 1);
    std::atomic<bool> taken{false};
    bridge.peer->when_output_taken(1, [&] { taken = true; });
    std::atomic<bool> other_taken{false};
    bridge.peer->when_output_taken(2, [&] { other_taken = true; });
    EXPECT_TRUE(other_taken) << "a stream with nothing waiting was held";

    int seen = 0;
    for (; seen < outputs / 4; ++seen) ASSERT_TRUE(bridge.frames->next()) << "the bridge ended";
    EXPECT_FALSE(taken) << "told taken with most of its output still unwritten";
    for (; seen < outputs; ++seen) ASSERT_TRUE(bridge.frames->next()) << "the bridge ended";
    for (auto until = std::chrono::steady_clock::now() + 30s; !taken;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "never told its output was taken";
        std::this_thread::sleep_for(5ms);
    }

    // Again, and the page goes away before reading.
    for (int i = 0; i < outputs; ++i) bridge.peer->send_binary(chunk, 1);
    taken = false;
    bridge.peer->when_output_taken(1, [&] { taken = true; });
    bridge.client.close();
    for (auto until = std::chrono::steady_clock::now() + 30s; !taken;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "a closed bridge still holds its producer";
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
