#pragma once
// A live session's SFTP channel: opened on first use, then shared by every
// SFTP command and transfer of that session until the session goes.

#include <chrono>
#include <cstdint>
#include <memory>

#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/sftp/sftp_channel.h"

namespace kelvo::app::state {

// What the state's SFTP map keeps for a session. A caller holds its own
// reference to the client, so an entry dropped from the map stays usable by
// whoever still holds it.
struct SftpChannel {
    std::shared_ptr<sftp::SftpChannel> client;
};

}  // namespace kelvo::app::state

namespace kelvo::app::sessions {

inline constexpr std::chrono::seconds session_sftp_open_limit{20};

// The cached channel of the session, or a new one opened (bounded by the
// limit: Timeout past it) and cached. SessionClosed for an unknown id, a
// session without a live connection, and a session that closed while its
// channel was being opened (nothing stays cached then). Blocks the calling
// thread while it opens; no lock is held meanwhile.
Result<std::shared_ptr<sftp::SftpChannel>> session_sftp(
    state::AppState& state, std::uint64_t id, std::chrono::milliseconds limit = session_sftp_open_limit);

}  // namespace kelvo::app::sessions
