#pragma once
// The cloud server every cloud request of an application goes to: built in,
// with the system's trust store. Only tests, the devhost and the cloud fixture
// point an application elsewhere (with the certificate authority of their own
// test server), through the platform it is launched with; the application
// reads no variable or flag for it.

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

}  // namespace kelvo::cloud
