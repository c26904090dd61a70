#pragma once
// Reaching a server: our own TCP connect, the client configuration, the
// handshake and the host-key check, each step reported to the session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error/error.h"
#include "core/ssh/connection.h"
#include "core/ssh/host_key.h"
#include "core/ssh/session_context.h"
#include "core/ssh/tcp_connect.h"

namespace kelvo::ssh {

struct ConnectOptions {
    KeepaliveRule keepalive{};
    std::chrono::milliseconds tcp_limit = tcp_connect_limit;
    // Called with the connection as soon as its thread runs, before the
    // handshake, so that an owner that gives up can drop it at any point.
    std::function<void(const std::shared_ptr<Connection>&)> started;
};

// Returns once the first key exchange and the host-key check are done; the
// connection is not yet authenticated.
Result<std::shared_ptr<Connection>> ssh_connect(std::string_view host, std::uint16_t port,
                                                HostKeyStore& known_hosts, const SessionContext& context,
                                                const ConnectOptions& options = {});

}  // namespace kelvo::ssh
