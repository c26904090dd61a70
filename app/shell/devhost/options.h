#pragma once
// kelvo-devhost --port P --token T --ui-dir DIR [--data-dir D] [--opener PATH]
//               [--tailscale PATH] [--cloud-server URL --cloud-ca FILE]
//               [--update-key BASE64] [--update-target FILE]

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kelvo::app::shell::devhost {

struct DevhostOptions {
    std::uint16_t port = 0;
    std::string token;
    std::filesystem::path ui_dir;
    std::optional<std::filesystem::path> data_dir;
    // A test cloud server and the authority that signed its certificate; both
    // or neither.
    std::optional<std::string> cloud_server;
    std::optional<std::filesystem::path> cloud_ca;
    // The program that stands in for the system's handler (tests record with it).
    std::optional<std::string> opener;
    // The Tailscale program the import runs instead of the installed one (tests).
    std::optional<std::filesystem::path> tailscale;
    // The key update packages are checked with, and the file an install
    // replaces: the devhost never replaces itself, so without one it has no feed.
    std::optional<std::string> update_key;
    std::optional<std::filesystem::path> update_target;
};

// The options, or the text to print before exiting with a usage error.
std::expected<DevhostOptions, std::string> parse_options(std::span<const std::string> args);

}  // namespace kelvo::app::shell::devhost
