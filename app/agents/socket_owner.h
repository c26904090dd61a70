#pragma once
// Who owns a loopback TCP socket, read from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6). The endpoint serves, and `kelvo mcp`
// trusts, only sockets of the user it runs as: any local account can reach
// 127.0.0.1, and only the kernel knows whose a socket is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app::agents {

// One row of a socket table: the addresses as the table writes them
// ("0100007F:1F90" for 127.0.0.1:8080), the state ("0A" listens) and the owner.
struct TcpRow {
    std::string local;
    std::string remote;
    std::string state;
    unsigned uid = 0;
};

// The rows of a table's text, its heading skipped; rows that do not read are left out.
std::vector<TcpRow> tcp_table_rows(std::string_view table);

// An IPv4 address and port (host order) as /proc/net/tcp writes them, and as
// /proc/net/tcp6 writes the same address mapped into IPv6.
std::string tcp_table_address(std::uint32_t address, std::uint16_t port);
std::string tcp6_table_address(std::uint32_t address, std::uint16_t port);

struct Ipv4End {
    std::uint32_t address = 0;  // host order
    std::uint16_t port = 0;
};

// The owner of the socket at `from` connected to `to`, found in the tables'
// texts (tcp6 for a client that reached the IPv4 listener through a mapped
// address); none when neither holds it.
std::optional<unsigned> tcp_connection_owner(std::string_view tcp, std::string_view tcp6, Ipv4End from,
                                             Ipv4End to);

// The same from the kernel's tables as they are now; none when they cannot
// be read or the socket is gone.
std::optional<unsigned> tcp_connection_owner_now(Ipv4End from, Ipv4End to);

}  // namespace kelvo::app::agents
