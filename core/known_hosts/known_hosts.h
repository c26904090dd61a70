#pragma once
// The server keys the user accepted, per host name and port, kept in
// known_hosts.json (plain, pretty JSON) and rewritten whole after each change.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

#include "core/error/error.h"
#include "core/model/records.h"

namespace kelvo::known_hosts {

using model::KnownHost;
using Entries = model::KnownHosts;

// The open store: where it is kept and its entries in file order.
// `unreadable` holds the read failure of a file that existed but could not be
// read and was set aside: the store works from empty, but its list is not
// what the user trusted, so the cloud sync takes nothing from it.
struct KnownHosts {
    std::filesystem::path path;
    Entries hosts;
    std::optional<Error> unreadable;
    // Where the unreadable or damaged file was set aside at the start.
    std::optional<std::filesystem::path> set_aside;
};

// The store as the application shares it with connection tasks. The lock is
// held for a whole operation, the file write included.
struct SharedKnownHosts {
    std::mutex mutex;
    KnownHosts store;
};

enum class HostKeyVerdict : std::uint8_t { Trusted, New, Changed };

// The verdict on a server key; a changed key carries the stored entries of
// that host and port in file order.
struct HostKeyStatus {
    HostKeyVerdict verdict = HostKeyVerdict::New;
    Entries stored;
};

// Whether the entry is of this host and port: the port equal and the host text
// equal with only the ASCII letters compared regardless of case.
bool known_host_belongs(const KnownHost& entry, std::string_view host, std::uint16_t port);

// The SSH algorithm name recorded for a key ("ssh-ed25519", "ecdsa-sha2-nistp256" ...).
Result<std::string> known_host_algorithm(ssh_key key);

// Trusted when a stored entry of the host and port holds exactly this key's
// one-line text; new when the host and port have no entry; changed otherwise.
Result<HostKeyStatus> known_hosts_check(const KnownHosts& store, std::string_view host, std::uint16_t port,
                                        ssh_key key);

// Replaces every entry of the host and port by one entry for the key, at the
// end, and saves. A failed save keeps the change in memory: the next
// successful save writes it.
Result<void> known_hosts_trust(KnownHosts& store, std::string_view host, std::uint16_t port, ssh_key key);

// Removes every entry of the host and port; true when any went. The file is
// written only when something was removed; a failed write keeps the removal
// in memory, as for a trust.
Result<bool> known_hosts_forget(KnownHosts& store, std::string_view host, std::uint16_t port);

// Writes known_hosts.json through the atomic writer.
Result<void> known_hosts_save(const KnownHosts& store);

// Reads the file: missing gives an empty store, another read failure Io, text
// that is not a list of entries Data.
Result<KnownHosts> known_hosts_load(const std::filesystem::path& path);

// The start-up policy: a file that cannot be loaded, unreadable or damaged, is
// logged, set aside as known_hosts.json.damaged (known_hosts.json.damaged.2
// and on when earlier copies are there, which are kept) and
// the store starts empty on the same path, so that connections still get a
// verdict and trusts are saved. Never fails.
KnownHosts known_hosts_open(const std::filesystem::path& path);

}  // namespace kelvo::known_hosts
