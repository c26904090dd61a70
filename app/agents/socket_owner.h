#pragma once
// Who owns a loopback TCP socket, asked of the kernel about that one socket
// (an inet_diag query over netlink). The endpoint serves, and `kelvo mcp`
// trusts, only sockets of the user it runs as: any local account can reach
// 127.0.0.1, and only the kernel knows whose a socket is. The question costs
// the same however many other sockets the machine holds.

#include <cstdint>
#include <optional>

namespace kelvo::app::agents {

struct Ipv4End {
    std::uint32_t address = 0;  // host order
    std::uint16_t port = 0;
};

// The account of the socket at `local` connected to `remote` (an IPv6 socket
// on the mapped addresses included); none when no process holds such a socket
// any more (gone, closed and winding down) or the kernel cannot be asked.
std::optional<unsigned> tcp_connection_owner(Ipv4End local, Ipv4End remote);

// The account of the socket listening where a connection to `local` arrives
// (bound to that address or to any); none when nothing listens there.
std::optional<unsigned> tcp_listener_owner(Ipv4End local);

}  // namespace kelvo::app::agents
