/*
 * Checks close-on-exec on a loopback listener and on a socket accepted from it, then that closing
 * the listener ends a waiting accept. One io_context on the test's thread drives both accepts.
 */
#include "app/runtime/tcp_listen.h"

#include <fcntl.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

namespace kelvo::app::runtime {
namespace {

using asio::ip::tcp;

bool close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(TcpListen, TheListenerAndEachAcceptedSocketAreCloseOnExec) {
    asio::io_context io;
    tcp::acceptor acceptor(io);
    // Port 0 lets the system choose a free port, which local_endpoint then reports.
    ASSERT_FALSE(tcp_listen(acceptor, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)));
    EXPECT_TRUE(close_on_exec(acceptor.native_handle()));
    const auto where = acceptor.local_endpoint();

    std::optional<tcp::socket> accepted;
    std::error_code accept_error;
    tcp_accept(acceptor, io.get_executor(), [&](std::error_code ec, tcp::socket socket) {
        accept_error = ec;
        accepted = std::move(socket);
    });
    tcp::socket client(io);
    // This blocking connect succeeds before the accept has run, because the kernel completes it
    // from the listen queue.
    client.connect(where);
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(accepted) << "no connection was accepted within 10 s";
    ASSERT_FALSE(accept_error) << accept_error.message();
    EXPECT_TRUE(close_on_exec(accepted->native_handle()));
    EXPECT_EQ(accepted->remote_endpoint(), client.local_endpoint());

    // Closing the listener ends a waiting accept with an error.
    io.restart();
    std::optional<std::error_code> ended;
    tcp_accept(acceptor, io.get_executor(), [&](std::error_code ec, tcp::socket) { ended = ec; });
    // Posted, so the close runs inside run_for, when the accept is already waiting.
    asio::post(io, [&] { acceptor.close(); });
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(ended) << "the accept did not end within 10 s of its listener's close";
    EXPECT_EQ(*ended, asio::error::operation_aborted);
}

}  // namespace
}  // namespace kelvo::app::runtime
