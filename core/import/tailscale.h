#pragma once
// The peers of `tailscale status --json` as a source of hosts.

#include <optional>
#include <string_view>

#include "core/import/found_host.h"
#include "core/json/value.h"

namespace kelvo::imports {

// Parses the status JSON text; the peers that have an address (phones and TVs
// left out), sorted by label without regard to case. Empty for text that is
// not a JSON object.
FoundHosts import_tailscale_status(std::string_view text);

// One peer: addressed by its DNS name with MagicDNS, else by its first IPv4
// address, else by its DNS name; none without any.
std::optional<FoundHost> tailscale_peer_host(bool magic_dns, const json::Value& peer);

// The peer objects of a parsed status, in byte order of their member names
// (the parser keeps object members so); none when "Peer" is not an object.
const json::Object* tailscale_status_peers(const json::Value& status);

// A member's text, or none when it is missing or not a string.
std::optional<std::string_view> json_text_member(const json::Value& object, std::string_view key);

}  // namespace kelvo::imports
