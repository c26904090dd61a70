#pragma once
// The one cloud server every cloud request goes to: built in, with the
// system's trust store. Only tests, the devhost and the cloud fixture point
// it elsewhere (with the certificate authority of their own test server);
// the application reads no variable or flag for it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::cloud {

// The built-in cloud server: scheme and host, no trailing slash. The update
// feed and sharing invitations are built on the same address.
inline constexpr std::string_view default_cloud_server = "https://cloud.kelvo.app";

struct CloudServer {
    std::string address;
    // Certificates to trust instead of the system's store; never "no check".
    std::optional<std::filesystem::path> ca_file;
};

// The server in force: the built-in one until cloud_server_set.
CloudServer cloud_server();
// The address alone (what a stored account is compared with).
std::string cloud_server_address();
void cloud_server_set(CloudServer server);
// Back to the built-in server and the system's trust store.
void cloud_server_reset();

}  // namespace kelvo::cloud
