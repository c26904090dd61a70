#include "app/agents/socket_owner.h"

#include <gtest/gtest.h>

namespace kelvo::app::agents {
namespace {

TEST(SocketOwner, TheConnectingSideOfTheConnectionIsLookedUp) {
    const std::string heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    auto row = [](const std::string& local, const std::string& remote, const std::string& st, unsigned uid) {
        return "   0: " + local + " " + remote + " " + st + " 00000000:00000000 00:00000000 00000000 " +
               std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
    };
    // An agent at 127.0.0.1:40000 connected to the endpoint at 127.0.0.1:8080.
    const Ipv4End agent{0x7f000001, 40000};
    const Ipv4End endpoint{0x7f000001, 8080};
    const std::string a = tcp_table_address(agent.address, agent.port);
    const std::string e = tcp_table_address(endpoint.address, endpoint.port);
    const std::string a6 = tcp6_table_address(agent.address, agent.port);
    const std::string e6 = tcp6_table_address(endpoint.address, endpoint.port);
    EXPECT_EQ(e, "0100007F:1F90");
    EXPECT_EQ(e6, "0000000000000000FFFF00000100007F:1F90");
    struct Case {
        std::string name, tcp, tcp6;
        std::optional<unsigned> owner;
    };
    const std::vector<Case> cases{
        {"the agent's socket", heading + row(e, a, "01", 0) + row(a, e, "01", 65534), heading, 65534},
        // The endpoint's own accepted socket is this user's whoever connected.
        {"only the accepted side", heading + row(e, a, "01", 0), heading, std::nullopt},
        {"an agent on an IPv6 socket", heading + row(e, a, "01", 0), heading + row(a6, e6, "01", 65534),
         65534},
        {"an earlier connection's leftover", heading + row(a, e, "06", 0), heading, std::nullopt},
        {"another port", heading + row(a, tcp_table_address(endpoint.address, 8081), "01", 0), heading,
         std::nullopt},
        {"tables not read", "", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tcp_connection_owner(c.tcp, c.tcp6, agent, endpoint), c.owner) << c.name;
}

}  // namespace
}  // namespace kelvo::app::agents
