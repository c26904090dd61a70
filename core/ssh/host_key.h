#pragma once
// The verdict on a server's host key: trusted keys pass, new and changed keys
// go to the user, and only an explicit acceptance stores the key.

#include <libssh/libssh.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/model/records.h"
#include "core/ssh/session_context.h"

namespace kelvo::ssh {

enum class HostKeyStatus { Trusted, New, Changed };

std::string_view host_key_status_text(HostKeyStatus status);

struct HostKeyLookup {
    HostKeyStatus status = HostKeyStatus::New;
    // For Changed: the stored entries of this host and port, in stored order.
    std::vector<model::KnownHost> known;
};

// The known hosts as a connection sees them. Each implementation guards its
// list itself and holds its lock only inside these calls, never while a
// prompt waits. Host texts compare without regard to ASCII case, ports exactly.
class HostKeyStore {
  public:
    virtual ~HostKeyStore() = default;
    virtual Result<HostKeyLookup> check(std::string_view host, std::uint16_t port, ssh_key key) = 0;
    // Replaces every entry of the host and port by this key and saves.
    virtual Result<void> trust(std::string_view host, std::uint16_t port, ssh_key key) = 0;
};

// The SSH name of a key's algorithm ("ssh-ed25519", "ssh-rsa", ...).
std::string key_algorithm_name(ssh_key key);

// Accepts the key or fails: HostKeyRejected for a refusal, the store's error
// when the lookup fails, and for a failed save Io saying that the server's
// key could not be saved.
Result<void> check_host_key(std::string_view host, std::uint16_t port, const SessionContext& context,
                            HostKeyStore& store, ssh_key key);

}  // namespace kelvo::ssh
