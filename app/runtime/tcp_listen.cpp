/*
 * Builds a listening socket with close-on-exec set in the socket call itself and hands it to the
 * caller's acceptor; each later step runs only while there is no error.
 */
#include "app/runtime/tcp_listen.h"

namespace kelvo::app::runtime {

std::error_code tcp_listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& where,
                           bool reuse_address) {
    std::error_code ec;
    const auto protocol = where.protocol();
    files::UniqueFd fd(::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol()));
    if (!fd) return std::error_code(errno, std::system_category());
    acceptor.assign(protocol, fd.get(), ec);
    if (ec) return ec;
    (void)fd.release();  // the acceptor closes it from here on
    // Has to come before bind, which is where the option takes effect.
    if (reuse_address) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) {
        // A separate code, so that closing cannot overwrite the error being returned.
        std::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

}  // namespace kelvo::app::runtime
