#pragma once
// The JSON forms of the catalogue records, on every path:
//   X_to_json(record, out)   appends the compact text (cannot fail)
//   X_to_value(record)       the JSON value form (same keys and left-out fields)
//   X_visit_json(reader)     reads one record where the reader stands
//   X_from_json(text)        reads a whole text holding one record
//   X_from_value(value)      reads a JSON value (keys met in byte order)
//   X_from_content(content)  reads buffered content (entries in input order)
// Text failures carry " at line L column C"; the others carry no position.

#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/content.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/model/records.h"

namespace kelvo::model {

template <class T>
using Decoded = std::expected<T, JsonError>;

#define KELVO_MODEL_RECORD_API(T, prefix)                     \
    void prefix##_to_json(const T& record, std::string& out); \
    json::Value prefix##_to_value(const T& record);           \
    Decoded<T> prefix##_visit_json(json::Reader& in);         \
    Decoded<T> prefix##_from_json(std::string_view text);     \
    Decoded<T> prefix##_from_value(const json::Value& value); \
    Decoded<T> prefix##_from_content(json::Content content);

KELVO_MODEL_RECORD_API(Host, host)
KELVO_MODEL_RECORD_API(HostAuth, host_auth)
KELVO_MODEL_RECORD_API(PortForward, port_forward)
KELVO_MODEL_RECORD_API(HostOs, host_os)
KELVO_MODEL_RECORD_API(Group, group)
KELVO_MODEL_RECORD_API(Identity, identity)
KELVO_MODEL_RECORD_API(SshKey, ssh_key)
KELVO_MODEL_RECORD_API(Snippet, snippet)
KELVO_MODEL_RECORD_API(KnownHost, known_host)
KELVO_MODEL_RECORD_API(KeyOrigin, key_origin)
KELVO_MODEL_RECORD_API(Entry, entry)
KELVO_MODEL_RECORD_API(CloudAccount, cloud_account)
KELVO_MODEL_RECORD_API(Synced, synced)
KELVO_MODEL_RECORD_API(Endpoint, endpoint)

#undef KELVO_MODEL_RECORD_API

// The vault document: compact text of all ten members in order.
void vault_data_to_json(const VaultData& vault, std::string& out);
// Reads one document where the reader stands (object or array form; no member
// is required; `null` fails with "struct VaultData").
Decoded<VaultData> vault_data_visit_json(json::Reader& in);
// Reads decrypted vault bytes: one document, nesting at most 127 deep, then
// only white space.
Decoded<VaultData> vault_data_from_json_text(std::string_view text);

// known_hosts.json: a JSON array of KnownHost, written with two spaces of
// indent per level ("[]" when empty, no final line end).
void known_hosts_to_json_pretty(const KnownHosts& hosts, std::string& out);
Decoded<KnownHosts> known_hosts_visit_json(json::Reader& in);
Decoded<KnownHosts> known_hosts_from_json_text(std::string_view text);

// The plaintext of history.bin: a JSON array of Entry.
void history_entries_to_json(const Entries& entries, std::string& out);
Decoded<Entries> history_entries_visit_json(json::Reader& in);
Decoded<Entries> history_entries_from_json(std::string_view text);

// agents.json: one Endpoint, then only white space.
Decoded<Endpoint> endpoint_from_json_text(std::string_view text);

}  // namespace kelvo::model
