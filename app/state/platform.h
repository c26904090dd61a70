#pragma once
// What this computer gives the application, in one bundle chosen per
// application at launch: the recycle bin, the cloud server, the programs it
// hands work to and the file an update replaces. The program runs with the
// system's; tests and the devhost hand in their own. Nothing here is
// process-wide.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/trash/trash.h"
#include "core/cloud/default_server.h"

namespace kelvo::app::state {

// The key packages are signed with: base64 of minisign's public key text.
inline constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjFCMEExRkZGRDU3ODc3NwpSV1IzaDFmOS82R3dzYi9JWnlQVUQx"
    "aVNjbE1zMVJ0ZnBEb2dPUUdWQXBJbkRnazNXNThpN0d5cQo=";

// A package is held in memory until installed: past this it is refused.
inline constexpr std::uint64_t update_package_limit = 256ull << 20;

struct UpdateSettings {
    std::string public_key{update_public_key};
    // What an install replaces; none: this copy does not update itself.
    std::optional<std::filesystem::path> program_file;
    // The largest package held in memory; a whole MiB count.
    std::uint64_t package_limit = update_package_limit;
};

struct Platform {
    // Where `vault_replace` moves the old files and the user's local items go.
    std::shared_ptr<trash::Trash> trash;
    // The one server every cloud request goes to, with the authority it is
    // trusted by (none: the system's store).
    cloud::CloudServer cloud;
    // The system handler's program, absolute (no search).
    std::string opener;
    // Where the Tailscale program is looked for, in order: fixed places,
    // never PATH, so nothing the environment puts first runs in its name.
    std::vector<std::filesystem::path> tailscale;
    UpdateSettings update;
};

// This computer's: the freedesktop trash, the built-in server and the
// system's trust store, xdg-open, Tailscale's usual places, the built-in key
// and the running program file.
Platform platform_system();

// The file this program runs from: $APPIMAGE when it names a regular file,
// else the running executable; empty when neither is known.
std::filesystem::path program_file_default();

}  // namespace kelvo::app::state
