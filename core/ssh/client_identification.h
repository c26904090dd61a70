#pragma once
// The client identification "SSH-2.0-Kelvo_<version>". libssh 0.10 fixes its own
// line at build time and has no setting for it, so the line is exchanged in
// flight: only on a socket armed here, only the first write when it is exactly
// the library's line, and the library's copy (which enters the exchange hash)
// is rewritten to match. Any other libssh version keeps its own line.

#include <libssh/libssh.h>

#include <string_view>

#include "core/version.h"

namespace kelvo::ssh {

inline constexpr std::string_view client_identification = "SSH-2.0-Kelvo_" KELVO_VERSION;

// Arms the exchange for the socket of a session that is about to connect.
void client_identification_begin(ssh_session session, int fd);
// Disarms it (whether or not the line was sent).
void client_identification_end(int fd);

}  // namespace kelvo::ssh
