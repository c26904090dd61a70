#include "app/agents/socket_owner.h"

#include <arpa/inet.h>

#include <sstream>

#include <fmt/format.h>

#include "core/files/read_file.h"

namespace kelvo::app::agents {

namespace {

// A socket in TIME_WAIT belongs to no one any more: the table shows it as root's.
constexpr std::string_view time_wait = "06";

std::optional<unsigned> owner_in(std::string_view table, const std::string& from, const std::string& to) {
    for (const auto& row : tcp_table_rows(table))
        if (row.local == from && row.remote == to && row.state != time_wait) return row.uid;
    return std::nullopt;
}

}  // namespace

std::vector<TcpRow> tcp_table_rows(std::string_view table) {
    std::vector<TcpRow> rows;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, queues, timer, retransmits;
        TcpRow row;
        if (fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >>
            row.uid)
            rows.push_back(std::move(row));
    }
    return rows;
}

// The kernel prints each 32-bit word of an address as it lies in memory,
// that is in network order read as a number of this machine.
std::string tcp_table_address(std::uint32_t address, std::uint16_t port) {
    return fmt::format("{:08X}:{:04X}", htonl(address), port);
}

std::string tcp6_table_address(std::uint32_t address, std::uint16_t port) {
    return fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", 0u, 0u, htonl(0xffffu), htonl(address), port);
}

std::optional<unsigned> tcp_connection_owner(std::string_view tcp, std::string_view tcp6, Ipv4End from,
                                             Ipv4End to) {
    if (auto owner =
            owner_in(tcp, tcp_table_address(from.address, from.port), tcp_table_address(to.address, to.port)))
        return owner;
    return owner_in(tcp6, tcp6_table_address(from.address, from.port),
                    tcp6_table_address(to.address, to.port));
}

std::optional<unsigned> tcp_connection_owner_now(Ipv4End from, Ipv4End to) {
    auto tcp = files::file_read("/proc/net/tcp");
    auto tcp6 = files::file_read("/proc/net/tcp6");
    if (!tcp) return std::nullopt;
    return tcp_connection_owner(*tcp, tcp6 ? std::string_view(*tcp6) : std::string_view(), from, to);
}

}  // namespace kelvo::app::agents
