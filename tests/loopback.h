#pragma once
// Plain TCP sockets on 127.0.0.1, for tests that talk to a listener.

#include <cstdint>

#include "core/files/unique_fd.h"

namespace kelvo::testing {

// A socket connected to 127.0.0.1:port, or none when nothing accepts there.
files::UniqueFd connect_local(std::uint16_t port);

// The local port a socket is bound to.
std::uint16_t port_of(int fd);

}  // namespace kelvo::testing
