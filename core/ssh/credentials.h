#pragma once
// A host's credentials as authentication uses them.

#include <optional>
#include <string>

#include "core/model/uuid.h"

namespace kelvo::ssh {

struct ConnectKey {
    model::Uuid id;
    std::string label;
    std::string private_key;
    std::optional<std::string> passphrase;
};

struct ConnectCredentials {
    std::string username;  // as stored: may be empty or padded
    std::optional<std::string> password;
    std::optional<ConnectKey> key;
};

}  // namespace kelvo::ssh
