#pragma once
// The content-security policy of the front-end, served on every page.

#include <span>
#include <string>
#include <string_view>

namespace kelvo::app::shell::assets {

// The WebSocket origin of a cloud server address ("https://host[:port]" gives
// "wss://host[:port]"): the only socket the page may open beyond its own.
std::string csp_cloud_socket(std::string_view cloud_server);

// The policy, six directives, for an application whose cloud server is
// `cloud_server`, with the given script hashes ("'sha256-...'") added to
// script-src.
std::string csp_policy(std::string_view cloud_server, std::span<const std::string_view> script_hashes = {});

}  // namespace kelvo::app::shell::assets
