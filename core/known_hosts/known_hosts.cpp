/*
 * Judges a server's key against the entries stored for its host and port, and edits or rewrites
 * that list. Opening yields a store, a check only reads it in memory, and trust and forget change
 * the entries first and then save the whole list. Keys are compared by their one-line public text,
 * so the recorded algorithm, fingerprint and time have no say in a verdict. Nothing here takes a
 * lock: whoever shares a store between tasks holds one around the call.
 */
#include "core/known_hosts/known_hosts.h"

#include <algorithm>
#include <utility>

#include "core/error/log.h"
#include "core/files/atomic_write.h"
#include "core/files/set_aside.h"
#include "core/keys/key_text.h"
#include "core/model/records_json.h"
#include "core/text/case.h"
#include "core/text/time.h"
#include "core/vault/store_file.h"

namespace kelvo::known_hosts {

bool known_host_belongs(const KnownHost& entry, std::string_view host, std::uint16_t port) {
    return entry.port == port && text::ascii_equal_ignoring_case(entry.host, host);
}

Result<std::string> known_host_algorithm(ssh_key key) {
    // libssh names each key type as the wire does, security keys included; a
    // type it cannot name takes the name its own one-line form carries.
    if (const char* name = ssh_key_type_to_char(ssh_key_type(key)); name && *name) return std::string(name);
    auto text = TRY(keys::key_public_text(key));
    // The text reads "type base64", so cutting at the first space leaves the type; without a space
    // the whole text is returned.
    return text.substr(0, text.find(' '));
}

Result<HostKeyStatus> known_hosts_check(const KnownHosts& store, std::string_view host, std::uint16_t port,
                                        ssh_key key) {
    auto text = TRY(keys::key_public_text(key));
    HostKeyStatus status;
    for (const auto& entry : store.hosts)
        if (known_host_belongs(entry, host, port)) status.stored.push_back(entry);
    if (status.stored.empty()) {
        status.verdict = HostKeyVerdict::New;
        return status;
    }
    // One equal entry among several is enough, whatever the others hold. A match drops the
    // collected entries, since they are only of use for showing what a changed key differs from.
    for (const auto& entry : status.stored) {
        if (entry.public_key == text) {
            status.verdict = HostKeyVerdict::Trusted;
            status.stored.clear();
            return status;
        }
    }
    status.verdict = HostKeyVerdict::Changed;
    return status;
}

Result<void> known_hosts_trust(KnownHosts& store, std::string_view host, std::uint16_t port, ssh_key key) {
    auto algorithm = TRY(known_host_algorithm(key));
    auto text = TRY(keys::key_public_text(key));
    auto fingerprint = TRY(keys::key_fingerprint(key));
    std::int64_t now = text::unix_millis();

    // Everything that can fail on the key itself has run by now, so an error there leaves the old
    // entries in place. Erasing before adding is what keeps one entry per host and port.
    std::erase_if(store.hosts, [&](const KnownHost& entry) { return known_host_belongs(entry, host, port); });
    store.hosts.push_back(KnownHost{
        .host = std::string(host),
        .port = port,
        .algorithm = std::move(algorithm),
        .public_key = std::move(text),
        .fingerprint = std::move(fingerprint),
        .added_at = now,
    });
    // A failed save keeps the trust: the user accepted the key, and the next
    // save that succeeds writes it.
    return known_hosts_save(store);
}

Result<bool> known_hosts_forget(KnownHosts& store, std::string_view host, std::uint16_t port) {
    auto removed = std::erase_if(
        store.hosts, [&](const KnownHost& entry) { return known_host_belongs(entry, host, port); });
    if (removed == 0) return false;
    TRY(known_hosts_save(store));
    return true;
}

Result<void> known_hosts_save(const KnownHosts& store) {
    std::string out;
    out.reserve(128);
    model::known_hosts_to_json_pretty(store.hosts, out);
    return files::write_file_atomic(store.path, out);
}

Result<KnownHosts> known_hosts_load(const std::filesystem::path& path) {
    auto read = vault::store_file_read(path);
    if (!read) return std::unexpected(std::move(read).error());
    KnownHosts store{.path = path};
    // A missing file is a successful read without a value, and so an empty store rather than an
    // error.
    if (!read->has_value()) return store;
    const SecretBytes& bytes = **read;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto hosts = model::known_hosts_from_json_text(text);
    if (!hosts) return std::unexpected(Error::data(std::move(hosts).error()));
    store.hosts = std::move(*hosts);
    return store;
}

KnownHosts known_hosts_open(const std::filesystem::path& path) {
    auto loaded = known_hosts_load(path);
    if (loaded) return std::move(*loaded);
    log_write(LogLevel::Error, "state", "known hosts unreadable: " + error_message(loaded.error()));
    // Set aside, not read again: the user's copy stays for whoever wants it.
    auto aside = path;
    // Only the last extension is replaced: "known_hosts.json" becomes "known_hosts.json.damaged".
    aside.replace_extension("json.damaged");
    KnownHosts store{.path = path};
    if (auto moved = files::file_set_aside(path, aside); !moved)
        log_write(LogLevel::Error, "state", "known hosts not set aside: " + error_message(moved.error()));
    else
        store.set_aside = std::move(*moved);
    // Text that was read but did not parse is a Data error and leaves `unreadable` empty; other
    // failures are kept there, as the entries were never seen.
    if (loaded.error().kind() != ErrorKind::Data) store.unreadable = std::move(loaded).error();
    return store;
}

}  // namespace kelvo::known_hosts
