#include "app/sessions/session_sftp.h"

#include <future>
#include <thread>
#include <utility>

#include "app/sessions/registry.h"
#include "app/sessions/ssh_session.h"

namespace kelvo::app::sessions {

namespace {

using Opened = Result<std::shared_ptr<sftp::SftpChannel>>;

// The open runs on a thread of its own so that the limit holds even while the
// library waits on the server; an open given up finishes there and its
// channel is dropped with it.
Opened open_within(std::shared_ptr<ssh::Connection> connection, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<Opened>>();
    auto future = promise->get_future();
    std::thread([connection = std::move(connection), promise] {
        promise->set_value(sftp::sftp_open(*connection));
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready)
        return std::unexpected(Error::of(ErrorKind::Timeout));
    return future.get();
}

}  // namespace

Result<std::shared_ptr<sftp::SftpChannel>> session_sftp(state::AppState& state, std::uint64_t id,
                                                        std::chrono::milliseconds limit) {
    if (auto cached = state.sftp_cached(id); cached && cached->client) return cached->client;
    auto handle = TRY(state.session(id));
    if (!handle->prompts) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    auto connection = TRY(session_connection(*handle->prompts));
    handle.reset();
    auto client = TRY(open_within(std::move(connection), limit));
    // Checks the session under the sessions lock: one that closed meanwhile
    // keeps nothing, and a channel cached meanwhile by another call wins.
    auto kept =
        TRY(state.sftp_cache(id, std::make_shared<state::SftpChannel>(state::SftpChannel{client})));
    return kept->client;
}

}  // namespace kelvo::app::sessions
