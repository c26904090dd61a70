#pragma once
// The TCP connection an SSH connection is built on: resolution and every
// connection attempt together under one time limit.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/files/unique_fd.h"

namespace kelvo::ssh {

inline constexpr std::chrono::seconds tcp_connect_limit{15};

// Address literals are used directly; other names go to the system resolver.
// Addresses are tried in the resolver's order. Timeout when the limit passes;
// Connect with the system's text otherwise. The connected socket is blocking.
Result<files::UniqueFd> tcp_connect(std::string_view host, std::uint16_t port,
                                    std::chrono::milliseconds limit = tcp_connect_limit);

// "a.b.c.d:port", or "[v6%scope]:port" (the scope only when non-zero).
std::optional<std::string> socket_address_text(const sockaddr* address, socklen_t length);

// The peer of a connected socket in the form above.
std::optional<std::string> socket_peer_text(int fd);

}  // namespace kelvo::ssh
