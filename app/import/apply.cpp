/*
 * Turns found hosts into vault records in two stages. Key files are first read and decoded on the
 * blocking pool, without the vault. Then, inside one with_vault call, the hosts are checked, the
 * keys are added, and the groups and the host record follow for one host after another, because a
 * record carries the ids of its group and key. The key file path links the stages: paths are
 * sorted and deduplicated for reading, then mapped to key ids that the hosts look up. The batch is
 * committed last.
 */
#include "app/import/apply.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "app/import/read_text.h"
#include "app/import/scanned.h"
#include "app/runtime/blocking.h"
#include "core/keys/key_material.h"
#include "core/vault/catalogue_ops.h"
#include "core/vault/host_ops.h"
#include "core/vault/vault_batch.h"

namespace kelvo::app::import {

namespace {

using model::Uuid;

// A name identifies a group only together with its parent, so both are kept for matching; no
// parent_id means top level.
struct KnownGroup {
    std::string name;
    Uuid id;
    std::optional<Uuid> parent_id;
};

// Serves both hosts_check, which passes no ids, and the real save. What is checked therefore stays
// the same as what is saved, apart from the two ids.
vault::HostInput host_input_of(const FoundHost& host, std::optional<Uuid> group_id,
                               std::optional<Uuid> key_id) {
    vault::HostInput input;
    input.label = host.label;
    input.address = host.address;
    input.port = host.port;
    input.group_id = group_id;
    input.tags = host.tags;
    vault::SecretInput password = vault::SecretKeep{};
    // A password that is present but empty also goes through SecretSet; the vault then stores no
    // password.
    if (host.password) password = vault::SecretSet{*host.password};
    input.auth = vault::HostAuthInputInline{host.username, std::move(password), key_id};
    if (!host.forwards.empty()) {
        vault::PortForwardInputs rules;
        // A forward of 8080 to an empty host and port 80 is passed on as it is; the vault saves
        // its remote host as "localhost". The final false ends up as auto_open.
        for (const auto& forward : host.forwards)
            rules.push_back(vault::PortForwardInput{std::nullopt, "", forward.local_port, forward.remote_host,
                                                    forward.remote_port, false});
        input.forwards = std::move(rules);
    }
    return input;
}

// With an empty label and the address "two words", the message starts with "two words" in quotes.
Error invalid_for(const FoundHost& host, const Error& error) {
    return Error::invalid(
        fmt::format("\"{}\": {}", host.label.empty() ? host.address : host.label, error_message(error)));
}

// A host that the vault would refuse is found before anything is written, so
// a failed import leaves nothing behind that a retry would add twice.
Result<void> hosts_check(const FoundHosts& hosts) {
    for (const auto& host : hosts) {
        // Folder names come first, so a host with a bad folder and a bad port reports the folder.
        // The first refused host ends the check.
        for (const auto& name : host.folder)
            if (auto checked = vault::group_name_check(name); !checked)
                return std::unexpected(invalid_for(host, checked.error()));
        // No ids are passed because the groups and keys have not been added yet.
        if (auto checked = vault::host_input_check(host_input_of(host, std::nullopt, std::nullopt)); !checked)
            return std::unexpected(invalid_for(host, checked.error()));
    }
    return {};
}

// Owns its paths and decoder, since it runs elsewhere while the coroutine is suspended.
struct KeyFilesWork {
    std::vector<std::string> paths;
    KeyFileDecoder decode;
    std::vector<ImportKeyFile> operator()() const { return import_key_files_read(paths, decode); }
};

}  // namespace

std::vector<std::string> import_key_paths(const FoundHosts& hosts) {
    std::vector<std::string> paths;
    for (const auto& host : hosts)
        if (host.key_file) paths.push_back(*host.key_file);
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::vector<ImportKeyFile> import_key_files_read(const std::vector<std::string>& paths,
                                                 const KeyFileDecoder& decode) {
    std::vector<ImportKeyFile> files;
    files.reserve(paths.size());
    for (const auto& path : paths) {
        // Each path gives one entry, even when reading or decoding fails. The error itself is
        // dropped, and the empty key later puts the label in keys_skipped.
        ImportKeyFile file{path, key_file_name(path), std::nullopt};
        if (file.label.empty()) file.label = path;
        if (auto text = read_text_file(std::filesystem::path(path)))
            if (auto key = decode(*text, file.label)) file.key = std::move(*key);
        files.push_back(std::move(file));
    }
    return files;
}

Result<ImportResult> state_import_apply(state::AppState& state, const FoundHosts& hosts,
                                        std::vector<ImportKeyFile> keys) {
    return state.with_vault([&](vault::Vault& vault) -> Result<ImportResult> {
        TRY(hosts_check(hosts));
        // The import is one change, written once: a failure or a kill at any
        // point leaves the catalogue as it was, never a part of the import.
        vault::VaultBatch batch(vault);
        // The counts cover records this run adds; a key or group that was matched to a stored one
        // is not counted.
        ImportResult result;

        // Keys already stored, and those stored by this run: a second copy of
        // one key under another path takes the first one's id.
        std::vector<std::pair<std::string, Uuid>> stored;
        for (const auto& key : vault.data.keys) stored.emplace_back(key.fingerprint, key.id);
        std::unordered_map<std::string, Uuid> key_ids;
        for (auto& file : keys) {
            if (!file.key) {
                result.keys_skipped.push_back(file.label);
                continue;
            }
            auto same = std::ranges::find_if(
                stored, [&](const auto& entry) { return entry.first == file.key->fingerprint; });
            Uuid id;
            if (same != stored.end()) {
                id = same->second;
            } else {
                // Copied before the key is moved into the vault, because the fingerprint is still
                // needed for the stored list.
                std::string fingerprint = file.key->fingerprint;
                ++result.keys;
                id = TRY(vault::vault_key_add(vault, std::move(*file.key))).id;
                stored.emplace_back(std::move(fingerprint), id);
            }
            // Reached for new and matched keys alike, so two paths to one key map to the same id.
            key_ids.insert_or_assign(file.path, id);
        }

        std::vector<KnownGroup> known;
        for (const auto& group : vault.data.groups) known.push_back({group.name, group.id, group.parent_id});
        // Shared by all hosts and keyed by the whole folder prefix: after "Prod/Web", a host in
        // "Prod/Db" finds "Prod" here and only "Db" is left to match or add.
        std::map<std::vector<std::string>, Uuid> resolved;
        for (const auto& host : hosts) {
            // Follows the folder downwards and ends as the host's group; an empty folder leaves
            // the host at top level.
            std::optional<Uuid> parent;
            std::vector<std::string> prefix;
            for (const auto& name : host.folder) {
                prefix.push_back(name);
                if (auto it = resolved.find(prefix); it != resolved.end()) {
                    parent = it->second;
                    continue;
                }
                // Names compare byte for byte, so "prod" and "Prod" are two groups.
                auto match = std::ranges::find_if(
                    known, [&](const KnownGroup& g) { return g.name == name && g.parent_id == parent; });
                Uuid id;
                if (match != known.end()) {
                    id = match->id;
                } else {
                    ++result.groups;
                    auto group =
                        TRY(vault::vault_group_save(vault, vault::GroupInput{std::nullopt, name, parent}));
                    known.push_back({group.name, group.id, group.parent_id});
                    id = group.id;
                }
                resolved.emplace(prefix, id);
                parent = id;
            }
            std::optional<Uuid> key_id;
            // A skipped key file has no entry, so its host is still saved, without a key.
            if (host.key_file)
                if (auto it = key_ids.find(*host.key_file); it != key_ids.end()) key_id = it->second;
            TRY(vault::vault_host_save(vault, host_input_of(host, parent, key_id)));
            ++result.hosts;
        }
        TRY(batch.commit());
        return result;
    });
}

// The hosts are taken by value so that they live in the coroutine frame across the co_await.
asio::awaitable<Result<ImportResult>> import_apply_with(state::AppState& state, FoundHosts hosts,
                                                        KeyFileDecoder decode) {
    KeyFilesWork work{import_key_paths(hosts), std::move(decode)};
    auto keys = co_await runtime::on_blocking<std::vector<ImportKeyFile>>(std::move(work));
    // This is a failure of the background task as a whole; a single bad key file arrives as an
    // entry without a key.
    if (!keys) co_return std::unexpected(Error::invalid(runtime::background_task_failed));
    co_return state_import_apply(state, hosts, std::move(*keys));
}

asio::awaitable<Result<payload::JsonText>> import_apply(state::AppState& state, FoundHosts hosts) {
    auto result = co_await import_apply_with(state, std::move(hosts), keys::key_from_import_file);
    if (!result) co_return std::unexpected(std::move(result).error());
    co_return payload::JsonText{payload::import_result_to_json(*result)};
}

}  // namespace kelvo::app::import
