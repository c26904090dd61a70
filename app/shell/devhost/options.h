#pragma once
// kelvo-devhost --port P --ui-dir DIR [--data-dir D] [--opener PATH]
//               [--tailscale PATH] [--cloud-server URL --cloud-ca FILE]
//               [--update-key BASE64] [--update-target FILE]
// with the session token in the environment variable KELVO_DEVHOST_TOKEN.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/state/platform.h"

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

// Where the token comes from. Every local account reads a process's command
// line; its environment only the account itself.
inline constexpr const char* token_variable = "KELVO_DEVHOST_TOKEN";

// The options, or the text to print before exiting with a usage error. `token`
// is the value of token_variable (empty when it is not set).
std::expected<DevhostOptions, std::string> parse_options(std::span<const std::string> args,
                                                         std::string token);

// The application's platform: the system's, with what the flags name in its
// place. The program file is the update target alone, so the devhost never
// replaces its own executable.
state::Platform devhost_platform(const DevhostOptions& options);

}  // namespace kelvo::app::shell::devhost
