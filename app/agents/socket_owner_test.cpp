/*
 * Checks who the kernel says owns a loopback TCP socket, using real sockets rather than fakes. The
 * helpers open a listener on a port the kernel picks and connect to it, and the address pairs read
 * back from those sockets are what the lookups are asked about. One test covers this account's own
 * sockets along with closed and absent ones. The other forks a child that becomes another user and
 * reports its socket ends over a socket pair; it is skipped without root.
 */
#include "app/agents/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/unique_fd.h"

namespace kelvo::app::agents {
namespace {

// Serves as both user and group id. It must differ from root's 0, or the child's sockets could not
// be told from the parent's.
constexpr unsigned nobody = 65534;

// Gives the socket's own end, or its peer's, in the host order Ipv4End holds. The socket must be
// an IPv4 one, as the address is read as sockaddr_in.
Ipv4End end_of(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (peer)
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
    else
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

using files::UniqueFd;

UniqueFd listener_at(std::uint32_t address) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the kernel picks a free one; callers learn it through end_of.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return {};
    return fd;
}

// A client socket connected to `to`, over IPv4 or on a mapped IPv6 address.
UniqueFd connect_to(Ipv4End to, bool v6) {
    UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int rc;
    if (v6) {
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_port = htons(to.port);
        // The address is fixed here, so on this path only the port of `to` counts. A mapped
        // address makes the connection travel as IPv4, which is why the IPv4 listener receives it.
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &where.sin6_addr);
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(to.port);
        where.sin_addr.s_addr = htonl(to.address);
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    if (rc != 0) return {};
    return fd;
}

TEST(SocketOwner, TheKernelNamesTheAccountOfTheConnectingSocket) {
    UniqueFd listener = listener_at(INADDR_LOOPBACK);
    ASSERT_GE(listener.get(), 0);
    const Ipv4End endpoint = end_of(listener.get(), false);
    EXPECT_EQ(tcp_listener_owner(endpoint), ::getuid());

    struct Case {
        std::string name;
        bool v6;
        bool closed;
        std::optional<unsigned> owner;
    };
    const std::vector<Case> cases{
        {"an IPv4 client", false, false, ::getuid()},
        {"a client on a mapped IPv6 address", true, false, ::getuid()},
        // Closed first: the kernel still holds it, winding down, as no one's.
        {"a client that closed", false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The kernel completes the connection into the listener's queue, so one thread can connect
        // first and accept afterwards.
        UniqueFd client = connect_to(endpoint, c.v6);
        ASSERT_GE(client.get(), 0) << c.name;
        const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.get(), 0) << c.name;
        // `accepted` is still open, so the connection cannot finish closing and the kernel keeps
        // the client's side without an owner.
        if (c.closed) client.reset();
        // The first argument is the asked socket's own end. Taking the client's end from
        // `accepted` works even after the client has closed.
        EXPECT_EQ(tcp_connection_owner(end_of(accepted.get(), true), endpoint), c.owner) << c.name;
        // The accepted side's own socket is this program's whoever connected.
        EXPECT_EQ(tcp_connection_owner(endpoint, end_of(accepted.get(), true)), ::getuid()) << c.name;
        // Closes the client before `accepted`, whose destructor would otherwise run first.
        client.reset();
    }
    EXPECT_EQ(tcp_connection_owner({INADDR_LOOPBACK, 1}, endpoint), std::nullopt) << "no such socket";
    listener.reset();
    EXPECT_EQ(tcp_listener_owner(endpoint), std::nullopt) << "nothing listens";
}

TEST(SocketOwner, AnotherAccountsSocketsAreNamedAsTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make sockets as another user";
    int report[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report), 0);
    UniqueFd ours(report[0]), theirs(report[1]);
    const UniqueFd listener = listener_at(INADDR_LOOPBACK);
    ASSERT_GE(listener.get(), 0);
    const Ipv4End endpoint = end_of(listener.get(), false);
    pid_t child = ::fork();
    // The group changes before the user, since without root it could no longer be changed. The
    // sockets are made after both, so they belong to the new account.
    if (child == 0) {
        // As nobody: a connection to our listener, and a listener of its own
        // on any address, reached through 127.0.0.1. It ends in _exit, so
        // no owner's close runs here.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        const UniqueFd client = connect_to(endpoint, false);
        const UniqueFd own = listener_at(INADDR_ANY);
        if (!client || !own) ::_exit(3);
        const Ipv4End ends[2] = {end_of(client.get(), false), end_of(own.get(), false)};
        ::close(report[0]);  // raw close: forked child, async-signal-safe calls only
        (void)!::write(report[1], ends, sizeof ends);
        // Keeps both sockets open while the parent asks about them.
        char end;
        (void)!::read(report[1], &end, 1);  // until the test closes its side
        ::_exit(0);
    }
    // With this copy closed, a child that exits early ends the read below instead of leaving it
    // waiting.
    theirs.reset();
    Ipv4End ends[2];
    ASSERT_EQ(::read(ours.get(), ends, sizeof ends), static_cast<ssize_t>(sizeof ends));
    EXPECT_EQ(tcp_connection_owner(ends[0], endpoint), nobody);
    EXPECT_EQ(tcp_listener_owner({INADDR_LOOPBACK, ends[1].port}), nobody);
    // Ends the child's read and lets it exit; waiting for it before this would block forever.
    ours.reset();
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace kelvo::app::agents
