#pragma once
// What every import parser shares: the found-host record it fills, the port
// rule, and the splitting of texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload/argument_records.h"
#include "core/payload/import_kind.h"

namespace kelvo::imports {

using payload::FoundForward;
using payload::FoundForwards;
using payload::FoundHost;
using payload::FoundHosts;
using payload::ImportSourceKind;

// Decimal digits with at most one leading "+" and nothing else, no larger than
// `max`; none otherwise (also for an empty text or a huge number).
std::optional<std::uint32_t> import_decimal(std::string_view text, std::uint32_t max);

// The port of a found host: 0..65535 by import_decimal, else 22. 0 stays 0, so
// the import refuses it where the user can see it.
std::uint16_t import_port(std::string_view text);

// A host with the four common values; no folder, key, password, tags or forwards.
FoundHost found_host_of(std::string label, std::string address, std::uint16_t port, std::string username);

// The text divided at every `separator`; empty pieces kept.
std::vector<std::string_view> import_split(std::string_view text, char separator);

// Every occurrence of `from` replaced, left to right; what a replacement
// puts in is not searched again.
void import_replace_all(std::string& text, std::string_view from, std::string_view to);

// A user part and an address divided at the last "@" (the whole text is the
// address without one), as PuTTY and WinSCP store a host name.
struct UserAndAddress {
    std::optional<std::string_view> user;
    std::string_view address;
};
UserAndAddress import_split_user(std::string_view host_name);

}  // namespace kelvo::imports
