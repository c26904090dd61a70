#include "app/agents/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/files/unique_fd.h"

namespace kelvo::app::agents {

namespace {

struct Asked {
    std::uint8_t state = 0;
    unsigned uid = 0;
    unsigned inode = 0;
};

// The kernel's record of the one TCP socket whose own end is `local` and
// whose peer is `remote`; a lookup, not a walk of the table.
std::optional<Asked> diag_ask(Ipv4End local, Ipv4End remote) {
    const files::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No dump: the exact socket named by the address pair.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    message.request.id.idiag_src[0] = htonl(local.address);
    message.request.id.idiag_dst[0] = htonl(remote.address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;

    std::optional<Asked> asked;
    alignas(nlmsghdr) std::array<char, 4096> reply{};
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(sizeof message)) {
        // The kernel answers within the send, so the reply is there already.
        ssize_t n;
        do {
            n = ::recv(fd.get(), reply.data(), reply.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
        if (n > 0 && NLMSG_OK(header, static_cast<unsigned>(n)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            inet_diag_msg found;
            std::memcpy(&found, NLMSG_DATA(header), sizeof found);
            asked = Asked{found.idiag_state, found.idiag_uid, found.idiag_inode};
        }
    }
    return asked;
}

}  // namespace

std::optional<unsigned> tcp_connection_owner(Ipv4End local, Ipv4End remote) {
    auto asked = diag_ask(local, remote);
    // A socket no process holds (closed, in TIME_WAIT, not yet accepted) is
    // shown as root's: it belongs to no one.
    if (!asked || asked->inode == 0) return std::nullopt;
    return asked->uid;
}

std::optional<unsigned> tcp_listener_owner(Ipv4End local) {
    // No connection has the peer 0.0.0.0:0, so the lookup falls to the listener.
    auto asked = diag_ask(local, Ipv4End{});
    if (!asked || asked->state != TCP_LISTEN || asked->inode == 0) return std::nullopt;
    return asked->uid;
}

}  // namespace kelvo::app::agents
