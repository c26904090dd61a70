#pragma once
// Installing a public key on a server, run like a short-lived session: it has
// a registry entry, prompts answered through its shared state, cancellation
// through session_close, and one `closed` event at its end. Its events go to
// the key-installation command's pump.

#include <memory>

#include "app/sessions/session_message.h"
#include "app/sessions/ssh_session.h"
#include "app/state/plans.h"
#include "core/error/error.h"
#include "core/known_hosts/known_hosts.h"
#include "core/payload/session_event.h"
#include "core/ssh/key_install.h"

namespace kelvo::app::sessions {

// The installation of the plan's key with the host's own credentials.
ssh::KeyInstallRequest key_install_request_of(const state::KeyInstallPlan& plan);

// The end of an installation: exited when it succeeded (also when the key
// was already there), user when it was cancelled, failed with the error
// otherwise. Never lost, never an exit status.
kelvo::payload::EventClosed key_install_closed(const Result<void>& outcome);

// Starts the installation, detached. Writes and size changes are accepted and
// do nothing; closing cancels it wherever it waits (a pending prompt ends
// with it). Every pending prompt is dropped before `closed` is sent.
SessionStarted key_install_start(ssh::KeyInstallRequest request,
                                 std::shared_ptr<known_hosts::SharedKnownHosts> known_hosts,
                                 MessageSender messages);

}  // namespace kelvo::app::sessions
