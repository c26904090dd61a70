#pragma once
// The loopback endpoint agents connect to while the bridge is on: the
// listener on 127.0.0.1, the endpoint file naming its port and token, one
// task per connection from its Hello to its end, one task per relayed call.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/agents/agents.h"
#include "core/error/error.h"

namespace kelvo::app::agents {

// A line longer than this closes the connection as a failed read does: no
// local process can make the application buffer without end.
inline constexpr std::size_t endpoint_line_cap = 1 << 20;

// Connections accepted and not yet past their Hello, at most this many at
// once; one more is closed as soon as it is accepted. Each silent connection
// would otherwise be held for its 5 seconds without number. Agents that said
// Hello are not counted, nor connections of another account, which are
// closed before they take a seat.
inline constexpr std::size_t endpoint_hello_cap = 8;

// Starts the endpoint task on the runtime attached to `agents`; it runs until
// the signal fires or the endpoint cannot be set up.
void agents_endpoint_spawn(shell::WindowShell& app, Agents& agents, std::filesystem::path data_dir,
                           std::shared_ptr<StopSignal> stop);

// Writes the endpoint file through the one atomic writer, a leftover
// agents.tmp deleted first. The endpoint calls it under the lock that orders
// its file's writes and removals.
Result<void> agents_endpoint_write(const std::filesystem::path& path, std::string_view bytes);

// 64 lower-case hex digits: two random version 4 UUIDs without hyphens.
std::string agents_token_new();

}  // namespace kelvo::app::agents
