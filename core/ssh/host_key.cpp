/*
 * Decides whether a connection may go on with the key its server showed. The key is looked up in
 * the store and logged; a trusted one passes at once, and any other is put to the user together
 * with the keys already known for that host. Only an accepted key that could also be saved lets
 * the connection continue.
 */
#include "core/ssh/host_key.h"

#include "core/keys/key_text.h"

namespace kelvo::ssh {

std::string_view host_key_status_text(HostKeyStatus status) {
    switch (status) {
        case HostKeyStatus::Trusted:
            return "trusted";
        case HostKeyStatus::New:
            return "new";
        case HostKeyStatus::Changed:
            return "changed";
    }
    return "new";
}

std::string key_algorithm_name(ssh_key key) {
    const char* name = ssh_key_type_to_char(ssh_key_type(key));
    // libssh may have no name for a type, and a std::string must not be built from null.
    return name ? std::string(name) : std::string("unknown");
}

Result<void> check_host_key(std::string_view host, std::uint16_t port, const SessionContext& context,
                            HostKeyStore& store, ssh_key key) {
    HostKeyLookup lookup = TRY(store.check(host, port, key));
    const std::string algorithm = key_algorithm_name(key);
    const std::string fingerprint = TRY(keys::key_fingerprint(key));
    context.log(LogHostKey{algorithm, fingerprint, std::string(host_key_status_text(lookup.status))});
    if (lookup.status == HostKeyStatus::Trusted) return {};

    PromptHostKey prompt{std::string(host), port, algorithm, fingerprint, {}};
    for (const auto& entry : lookup.known)
        prompt.known.push_back({entry.algorithm, entry.fingerprint, entry.added_at});
    auto reply = session_ask(context, std::move(prompt));
    // A server that hung up is said as such; only the user's no is a rejection.
    if (!reply && reply.error().kind() != ErrorKind::Cancelled) return std::unexpected(reply.error());
    // A cancelled question and any answer other than PromptAccept both count as a rejection.
    if (!reply || !std::holds_alternative<PromptAccept>(*reply))
        return std::unexpected(Error::of(ErrorKind::HostKeyRejected));
    // Saving comes before the acceptance is logged, so a failed save ends the check with an error.
    if (auto trusted = store.trust(host, port, key); !trusted) {
        // A bare "No space left on device" would not say what was being written.
        if (trusted.error().kind() != ErrorKind::Io) return trusted;
        return std::unexpected(Error::io("the server's key could not be saved: " + trusted.error().text()));
    }
    context.log(LogHostKeyAccepted{});
    return {};
}

}  // namespace kelvo::ssh
