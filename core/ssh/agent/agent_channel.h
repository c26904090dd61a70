#pragma once
// Serving the forwarded-agent channels a server opens on a connection.

#include <memory>

#include "core/ssh/connection.h"
#include "core/ssh/session_context.h"

namespace kelvo::ssh {

// Accepts agent channels while the session has identities and answers each
// on a thread of its own; refuses them otherwise.
void agent_channels_serve(const std::shared_ptr<Connection>& connection, const SessionContext& context);

}  // namespace kelvo::ssh
