#pragma once
// The frame every SFTP command shares: the session's cached channel (opened
// on first use), the work on it, and the drop of the cached channel after a
// Timeout, SessionClosed or Sftp outcome so that the next command opens a
// fresh one. It blocks: callers run it on a thread of their own.

#include <cstdint>
#include <utility>

#include "app/sessions/session_sftp.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::files {

inline bool sftp_drops_channel(ErrorKind kind) {
    return kind == ErrorKind::Timeout || kind == ErrorKind::SessionClosed || kind == ErrorKind::Sftp;
}

template <class F>
auto sftp_frame(state::AppState& state, std::uint64_t id, F&& work)
    -> decltype(work(std::declval<sftp::SftpChannel&>())) {
    auto channel = sessions::session_sftp(state, id);
    // A channel that could not be had leaves the cache as it is.
    if (!channel) return std::unexpected(std::move(channel.error()));
    auto outcome = std::forward<F>(work)(**channel);
    if (!outcome && sftp_drops_channel(outcome.error().kind())) state.sftp_drop(id);
    return outcome;
}

}  // namespace kelvo::app::files
