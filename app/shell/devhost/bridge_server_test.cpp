#include "app/shell/devhost/bridge_server.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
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

// A page whose tabs stream gets its answers at once, not behind their output:
// with far more output queued than the connection holds, an answer sent last
// arrives long before the last output.
TEST(BridgeServer, AnswersGoAheadOfQueuedOutput) {
    kelvo::testing::TempDir ui("kelvo-devhost-ui");
    asio::io_context io;
    OnePeer handler;
    BridgeServer server(io, {.token = std::string(token), .ui = empty_ui(ui)}, handler);
    const auto port = server.listen(0);
    ASSERT_TRUE(port) << port.error();
    auto work = asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });

    asio::io_context client_io;
    tcp::socket client(client_io);
    std::string buffer = open_bridge(client, *port);
    std::shared_ptr<BridgePeer> peer;
    for (auto until = std::chrono::steady_clock::now() + 30s; !(peer = handler.peer());) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the bridge never opened";
        std::this_thread::sleep_for(10ms);
    }

    // 64 MiB of output, then one answer, while the page reads nothing yet.
    constexpr int outputs = 1024;
    const std::string chunk(64 * 1024, 'o');
    for (int i = 0; i < outputs; ++i) peer->send_binary(chunk, 1);
    peer->send_answer(R"({"type":"resolve","id":1,"value":null})");

    // The frames as they come: text frames are answers, binary ones output.
    int outputs_before_answer = -1, outputs_seen = 0;
    std::array<char, 1 << 16> piece{};
    while (outputs_before_answer < 0 || outputs_seen < outputs) {
        while (buffer.size() >= 2) {
            const auto opcode = static_cast<unsigned char>(buffer[0]) & 0x0f;
            std::uint64_t length = static_cast<unsigned char>(buffer[1]) & 0x7f;
            std::size_t head = 2;
            if (length == 126 || length == 127) {
                const std::size_t bytes = length == 126 ? 2 : 8;
                if (buffer.size() < 2 + bytes) break;
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i)
                    length = (length << 8) | static_cast<unsigned char>(buffer[2 + i]);
                head += bytes;
            }
            if (buffer.size() < head + length) break;
            if (opcode == 0x1)
                outputs_before_answer = outputs_seen;
            else if (opcode == 0x2)
                ++outputs_seen;
            buffer.erase(0, head + length);
        }
        if (outputs_before_answer >= 0 && outputs_seen >= outputs) break;
        std::error_code ec;
        const std::size_t n = client.read_some(asio::buffer(piece), ec);
        ASSERT_FALSE(ec) << "the bridge ended before the answer and all output came: " << ec.message();
        buffer.append(piece.data(), n);
    }
    client.close();
    work.reset();
    server.stop();
    io.stop();
    loop.join();
    EXPECT_LT(outputs_before_answer, outputs / 2)
        << "the answer came after " << outputs_before_answer << " of " << outputs << " output frames";
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
