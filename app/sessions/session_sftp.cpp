#include "app/sessions/session_sftp.h"

#include <utility>

#include "app/runtime/own_thread.h"
#include "app/sessions/ssh_session.h"
#include "app/state/session_registry.h"

namespace kelvo::app::sessions {

namespace {

using Opened = Result<std::shared_ptr<sftp::SftpChannel>>;

// The open runs on a thread of its own so that the limit holds even while the
// library waits on the server; an open given up finishes there and its
// channel is dropped with it.
Opened open_within(std::shared_ptr<ssh::Connection> connection, std::chrono::milliseconds limit) {
    auto opened = runtime::run_within<Opened>(
        limit, [connection = std::move(connection)] { return sftp::sftp_open(*connection); });
    if (!opened) return std::unexpected(Error::of(ErrorKind::Timeout));
    return std::move(*opened);
}

}  // namespace

Result<std::shared_ptr<sftp::SftpChannel>> session_sftp(state::AppState& state, std::uint64_t id,
                                                        std::chrono::milliseconds limit) {
    if (auto cached = state.sftp_cached(id); cached && cached->client) return cached->client;
    auto connection = TRY(session_connection(*TRY(state.session(id))));
    auto client = TRY(open_within(std::move(connection), limit));
    // Checks the session under the sessions lock: one that closed meanwhile
    // keeps nothing, and a channel cached meanwhile by another call wins.
    auto kept = TRY(state.sftp_cache(id, std::make_shared<state::SftpChannel>(state::SftpChannel{client})));
    return kept->client;
}

}  // namespace kelvo::app::sessions
