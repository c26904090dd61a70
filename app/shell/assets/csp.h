#pragma once
// The content-security policy of the front-end, served on every page.

#include <span>
#include <string>
#include <string_view>

namespace kelvo::app::shell::assets {

// Host of the default cloud server: the only WebSocket host the page may reach.
// Must stay the host of the cloud client's default server address.
inline constexpr std::string_view csp_cloud_host = "cloud.kelvo.app";

// The policy as configured, six directives.
std::string csp_policy();

// The policy with the given script hashes ("'sha256-...'") added to script-src.
std::string csp_policy(std::span<const std::string_view> script_hashes);

}  // namespace kelvo::app::shell::assets
