#pragma once
// The client's own SSH agent for forwarded-agent channels: the keys offered,
// and the answer to one request. Signing is ours (OpenSSL, libsodium), so
// the RSA hash follows the request's flags and never falls back to SHA-1.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/keys/key_text.h"
#include "core/ssh/events.h"

namespace kelvo::ssh {

inline constexpr std::uint32_t agent_frame_limit = 0x40000;

struct AgentIdentity {
    std::string label;
    std::string public_blob;
    std::shared_ptr<const keys::KeyHandle> private_key;
};

using AgentIdentities = std::vector<AgentIdentity>;

// None when the key's public half cannot be encoded.
std::optional<AgentIdentity> agent_identity(std::string label, keys::KeyHandle private_key);

// The answer body for one request body, or none (the caller then answers
// with the failure byte 5). events may be null.
std::optional<std::string> agent_answer(std::string_view request, const AgentIdentities& identities,
                                        ConnectionEvents* events);

// Signs data with the key as the given SSH signature algorithm and returns
// the signature blob; none when the key cannot sign so.
std::optional<std::string> agent_sign(const keys::KeyHandle& key, std::string_view data,
                                      std::string_view algorithm);

}  // namespace kelvo::ssh
