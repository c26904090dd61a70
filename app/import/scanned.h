#pragma once
// Found hosts as the import dialog shows them: marked when an equal host is
// saved, with their key file turned into a path on this computer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/discovery.h"
#include "app/payload/import_payloads.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::import {

using payload::ScannedHost;
using payload::ScannedHosts;

// A saved host as the comparison sees it: ASCII-lowered address, port, and
// the user name of its credentials (its identity's for identity credentials).
struct SavedHostKey {
    std::string address;
    std::uint16_t port = 22;
    std::string username;
};

std::vector<SavedHostKey> saved_host_keys(const model::VaultData& data);

// The dialog's rows for one source's hosts, in order; the vault is read once
// under its lock, the key files after it is released. VaultUnavailable when
// no vault is open.
Result<ScannedHosts> import_hosts_of(state::AppState& state, ImportSourceKind kind, FoundHosts hosts,
                                     const ImportPlaces& places);

// The rows against a given list of saved hosts (no lock, no vault). A host
// whose address or user name holds a control character is left out.
ScannedHosts scanned_hosts_of(const std::vector<SavedHostKey>& saved, ImportSourceKind kind, FoundHosts hosts,
                              const ImportPlaces& places);

// The part of a key path after its last "/" or "\" (paths from Windows
// programs use either).
std::string key_file_name(std::string_view path);

// A key file text as a path: trimmed; MobaXterm's path variables replaced for
// its sources only; "~/" or "~\" under the home; "%d" as the home anywhere;
// absolute paths kept, others under the home. None without a home.
std::optional<std::string> mobaxterm_expand_path(bool mobaxterm, std::string_view text,
                                                 const ImportPlaces& places);

}  // namespace kelvo::app::import
