/*
 * Turns the hosts found in another program into rows for the import dialog. import_hosts_of first
 * copies comparison keys out of the vault; scanned_hosts_of then works without it, resolving each
 * key file to a local path, looking it up on disk and comparing the host with the saved ones.
 * Found hosts are moved into their rows, so whatever reads a host has to come before that move.
 */
#include "app/import/scanned.h"

#include <array>

#include "app/import/read_text.h"
#include "core/text/case.h"
#include "core/text/filters.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::app::import {

namespace fs = std::filesystem;

namespace {

// Searched in this order; the first that is a regular file wins.
constexpr std::array<std::string_view, 3> default_key_names{"id_ed25519", "id_ecdsa", "id_rsa"};

std::optional<std::string> default_key(ImportSourceKind kind, const ImportPlaces& places) {
    if (kind != ImportSourceKind::OpenSsh || !places.home) return std::nullopt;
    for (std::string_view name : default_key_names) {
        const fs::path path = *places.home / ".ssh" / name;
        if (regular_file_exists(path)) return import_path_text(path);
    }
    return std::nullopt;
}

// Lowers only the found address, so the saved ones must come lowered, as saved_host_keys makes
// them. A found host without a user name matches any saved user at that address and port;
// otherwise user names compare with case.
bool exists_in(const std::vector<SavedHostKey>& saved, const FoundHost& host) {
    const std::string address = text::ascii_lowercase(host.address);
    for (const auto& entry : saved)
        if (entry.address == address && entry.port == host.port &&
            (host.username.empty() || host.username == entry.username))
            return true;
    return false;
}

}  // namespace

std::string key_file_name(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<SavedHostKey> saved_host_keys(const model::VaultData& data) {
    std::vector<SavedHostKey> keys;
    keys.reserve(data.hosts.size());
    for (const auto& host : data.hosts) {
        // Stays empty when the identity is not in the vault data. The host still gets its entry,
        // which then matches only found hosts without a user name.
        std::string username;
        if (const auto* own = std::get_if<model::HostAuthInline>(&host.auth)) {
            username = own->username;
        } else {
            // std::get throws for any other alternative, so a new kind of credentials needs its
            // own branch here.
            const auto& by_identity = std::get<model::HostAuthIdentity>(host.auth);
            for (const auto& identity : data.identities)
                if (identity.id == by_identity.identity_id) {
                    username = identity.username;
                    break;
                }
        }
        keys.push_back(SavedHostKey{text::ascii_lowercase(host.address), host.port, std::move(username)});
    }
    return keys;
}

// Variables are replaced before the path is judged, because their values may make it absolute:
// "_ProfileDir_/k" becomes home + "/k" and is kept, where the unreplaced text would count as
// relative.
std::optional<std::string> mobaxterm_expand_path(bool mobaxterm, std::string_view text,
                                                 const ImportPlaces& places) {
    if (!places.home) return std::nullopt;
    const std::string home = import_path_text(*places.home);
    std::string path(text::text_trim(text));
    if (mobaxterm) {
        imports::import_replace_all(path, "_ProfileDir_", home);
        imports::import_replace_all(path, "_MyDocuments_", import_path_text(*places.home / "Documents"));
        imports::import_replace_all(path, "_Desktop_", import_path_text(*places.home / "Desktop"));
        // A folder name that is not valid UTF-8 cannot go into the text. The variable then stays
        // as written, and so does _CurrentDrive_, which is replaced only together with it.
        const bool appdata = places.appdata && text::utf8_valid(places.appdata->string());
        if (appdata) {
            imports::import_replace_all(path, "_AppDataDir_", places.appdata->string());
            if (places.system_drive)
                imports::import_replace_all(path, "_CurrentDrive_", *places.system_drive);
        }
    }
    // Both characters are cut off, since joining "/k" to the home would discard the home: an
    // absolute right side replaces the left.
    if (path.starts_with("~/") || path.starts_with("~\\"))
        return import_path_text(*places.home / path.substr(2));
    imports::import_replace_all(path, "%d", home);
    if (import_path_absolute(path)) return path;
    return import_path_text(*places.home / path);
}

ScannedHosts scanned_hosts_of(const std::vector<SavedHostKey>& saved, ImportSourceKind kind, FoundHosts hosts,
                              const ImportPlaces& places) {
    // Looked up once for the whole list, as it goes to the disk.
    const auto fallback_key = default_key(kind, places);
    ScannedHosts rows;
    rows.reserve(hosts.size());
    for (auto& host : hosts) {
        // Passed over as a session without a host name is: the vault would
        // refuse it, and the page could not show what a NUL cuts off.
        if (text::text_has_control(host.address) || text::text_has_control(host.username)) continue;
        ScannedHost row;
        // A host with a password or a key of its own keeps just that; the default key is for hosts
        // with neither.
        if (!host.key_file && !host.password && fallback_key) host.key_file = fallback_key;
        if (host.key_file) {
            // Without a home there is no path to check: the key file keeps its text, key_found is
            // not set, and the name is still cut from that text.
            if (auto path =
                    mobaxterm_expand_path(kind == ImportSourceKind::MobaXterm, *host.key_file, places)) {
                host.key_file = std::move(*path);
                row.key_found = regular_file_exists(*host.key_file);
            }
            row.key_name = key_file_name(*host.key_file);
        }
        row.exists = exists_in(saved, host);
        // Assigns only the FoundHost part of the row, so exists, key_name and key_found set above
        // survive. exists_in has to run before this, while the host still holds its address and
        // user name.
        static_cast<FoundHost&>(row) = std::move(host);
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<ScannedHosts> import_hosts_of(state::AppState& state, ImportSourceKind kind, FoundHosts hosts,
                                     const ImportPlaces& places) {
    // The lambda returns copies, so nothing points into the vault once with_vault returns. On an
    // error TRY leaves before any row is built.
    auto saved = TRY(state.with_vault([](vault::Vault& vault) -> Result<std::vector<SavedHostKey>> {
        return saved_host_keys(vault.data);
    }));
    return scanned_hosts_of(saved, kind, std::move(hosts), places);
}

}  // namespace kelvo::app::import
