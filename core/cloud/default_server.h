#pragma once

#include <string_view>

namespace kelvo::cloud {

// The built-in cloud server: scheme and host, no trailing slash. The update
// feed and sharing invitations are built on the same address.
inline constexpr std::string_view default_cloud_server = "https://cloud.kelvo.app";

}  // namespace kelvo::cloud
