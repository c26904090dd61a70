#pragma once
// A fingerprint of the settings a pooled connection was made with, so that an
// edited host is reconnected at its next poll.

#include <cstdint>
#include <string_view>

#include "core/ssh/stats_pool.h"

namespace kelvo::probes {

// SipHash-1-3 with both keys zero: the same value on every run.
std::uint64_t siphash13(std::string_view bytes);

// Address, port, user name, password, and (only with a key) the key's
// private text and passphrase. Texts end with a 0xFF byte; an optional value
// starts with its presence as a 64-bit 1 or 0.
std::uint64_t connection_settings_hash(const ssh::StatsTarget& target);

}  // namespace kelvo::probes
