#pragma once
// Loopback listeners whose descriptors are close-on-exec from their creation,
// the listening socket and every accepted one: asio opens and accepts
// without asking for it, and a program the user starts (a browser for a
// clicked link) would inherit them.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <asio.hpp>

#include "core/files/unique_fd.h"

namespace kelvo::app::runtime {

// Opens, binds and listens; the listener is non-blocking, for tcp_accept.
std::error_code tcp_listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& where,
                           bool reuse_address = false);

namespace detail {

struct TcpAcceptOp {
    asio::ip::tcp::acceptor& acceptor;
    asio::any_io_executor executor;
    bool waited = false;

    // Always through a wait first, so the completion never runs inside the
    // call that started it (a loop of accepts would nest without end).
    template <class Self>
    void operator()(Self& self, std::error_code ec = {}) {
        using asio::ip::tcp;
        if (!waited) return wait(self);
        if (ec) return self.complete(ec, tcp::socket(executor));
        for (;;) {
            kelvo::files::UniqueFd fd(
                ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd) {
                tcp::socket socket(executor);
                auto local = acceptor.local_endpoint(ec);
                if (!ec) socket.assign(local.protocol(), fd.get(), ec);
                if (!ec) (void)fd.release();  // the socket closes it from here on
                return self.complete(ec, std::move(socket));
            }
            if (errno == EINTR) continue;
            // Another waiter took it, or it went before it was taken.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) break;
            return self.complete(std::error_code(errno, std::system_category()), tcp::socket(executor));
        }
        wait(self);
    }

    template <class Self>
    void wait(Self& self) {
        waited = true;
        acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, std::move(self));
    }
};

}  // namespace detail

// The next connection, as a socket on `executor`: a wait for the listener
// to be readable, then accept4 with SOCK_CLOEXEC.
// Completes with (error_code, tcp::socket), as the acceptor's own accept does.
template <class Token>
auto tcp_accept(asio::ip::tcp::acceptor& acceptor, asio::any_io_executor executor, Token&& token) {
    return asio::async_compose<Token, void(std::error_code, asio::ip::tcp::socket)>(
        detail::TcpAcceptOp{acceptor, std::move(executor)}, token, acceptor);
}

}  // namespace kelvo::app::runtime
