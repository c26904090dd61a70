#pragma once
// The server a note names: the session's peer address and saved host.

#include <cstdint>

#include "app/sessions/ssh_session.h"
#include "app/state/app_state.h"
#include "app/state/session_registry.h"
#include "core/model/uuid.h"
#include "core/payload/transfer_note.h"

namespace kelvo::app::files {

inline void note_host(state::AppState& state, std::uint64_t id, kelvo::payload::TransferNote& note) {
    if (auto handle = state.session(id)) {
        if (auto connection = sessions::session_connection(**handle))
            if (auto address = (*connection)->peer_address()) note.host = std::move(*address);
        if ((*handle)->host) note.host_id = model::uuid_to_string(*(*handle)->host);
    }
}

}  // namespace kelvo::app::files
