/*
 * Turns a key-installation plan into an SSH request, runs it through a KeyInstallHandle and
 * presents it as a terminal session. The host's credentials serve for the login, while the plan's
 * key travels separately as the thing to install. Progress goes out through a
 * SessionEventsAdapter, and the outcome callback puts the closing event on the same message
 * sender. The caller gets back a backend whose close() reaches the handle, plus the shared state
 * that handle works with.
 */
#include "app/sessions/key_install_task.h"

#include <utility>

#include "app/sessions/ssh_events.h"
#include "core/ssh/known_hosts_store.h"

namespace kelvo::app::sessions {

namespace {

class KeyInstallTerminal final : public TerminalBackend {
  public:
    explicit KeyInstallTerminal(std::unique_ptr<ssh::KeyInstallHandle> handle) : handle_(std::move(handle)) {}

    Result<void> write(std::string) override { return {}; }
    Result<void> resize(std::uint32_t, std::uint32_t) override { return {}; }
    void ack(std::uint64_t) override {}
    void close() override { handle_->close(); }

    const std::shared_ptr<ssh::SessionShared>& shared() const { return handle_->shared(); }

  private:
    std::unique_ptr<ssh::KeyInstallHandle> handle_;
};

}  // namespace

ssh::KeyInstallRequest key_install_request_of(const state::KeyInstallPlan& plan) {
    const auto& key = plan.install_key;
    ssh::KeyInstallRequest request;
    request.target = {plan.credentials.host.address, plan.credentials.host.port,
                      ssh::connect_credentials_of(plan.credentials)};
    request.key = ssh::ConnectKey{key.id, key.label, key.private_key, key.passphrase};
    request.public_key = key.public_key;
    // A key labelled "laptop" is installed with the comment "kelvo-laptop".
    request.comment = "kelvo-" + key.label;
    return request;
}

payload::EventClosed key_install_closed(const Result<void>& outcome) {
    payload::EventClosed closed;
    closed.exit_status = std::nullopt;
    if (outcome) {
        closed.reason = payload::CloseReason::Exited;
    } else if (outcome.error().kind() == ErrorKind::Cancelled) {
        // Cancellation arrives as an error too, but it is the user's own doing, so no error body
        // is attached.
        closed.reason = payload::CloseReason::User;
    } else {
        closed.reason = payload::CloseReason::Failed;
        closed.error = error_body_of(outcome.error());
    }
    return closed;
}

SessionStarted key_install_start(ssh::KeyInstallRequest request,
                                 std::shared_ptr<known_hosts::SharedKnownHosts> known_hosts,
                                 MessageSender messages) {
    ssh::SessionContext context;
    // Copied here, because the callback below takes `messages` by move.
    context.events = std::make_shared<SessionEventsAdapter>(messages);
    auto store = std::make_shared<ssh::SharedKnownHostsStore>(std::move(known_hosts));
    // The handle drops the pending prompts before it reports the outcome.
    auto handle =
        ssh::KeyInstallHandle::start(std::move(request), std::move(store), std::move(context),
                                     [messages = std::move(messages)](Result<void> outcome) mutable {
                                         messages.event(key_install_closed(outcome));
                                         // Lets go of the sender right after the last event, even
                                         // if the callback object itself lives on.
                                         messages = MessageSender();
                                     });
    auto terminal = std::make_shared<KeyInstallTerminal>(std::move(handle));
    // Fetched before `terminal` is moved into the result.
    auto shared = terminal->shared();
    return {std::move(terminal), std::move(shared)};
}

}  // namespace kelvo::app::sessions
