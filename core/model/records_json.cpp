/*
 * Gives the record types their public JSON functions by instantiating the codec templates in this
 * one place. A macro writes the same six functions for each listed type; the vault, known hosts,
 * history and endpoint functions are written by hand because their names or sets differ. The visit
 * functions read one value from a reader that the caller goes on using, whereas the functions that
 * take a text go through read_whole and must use it up.
 */
#include "core/model/records_json.h"

#include "core/model/codec_text.h"
#include "core/model/codec_value.h"
#include "core/model/codec_write.h"

namespace kelvo::model {

namespace {

// One value read from a whole text, followed only by white space.
template <class T>
Decoded<T> read_whole(std::string_view text) {
    // TRY hands a failure straight back to the caller, so the end is looked at only after a value
    // was read. Without that check a record followed by other text would be accepted.
    json::Reader in(text);
    T value = TRY(codec::from_text<T>(in));
    TRY(in.end());
    return value;
}

}  // namespace

// The prefix is pasted into each name: (SshKey, ssh_key) defines ssh_key_to_json,
// ssh_key_from_value and so on, which have to match the declarations in the header.
#define KELVO_MODEL_RECORD_IMPL(T, prefix)                     \
    void prefix##_to_json(const T& record, std::string& out) { \
        codec::put(out, record);                               \
    }                                                          \
    json::Value prefix##_to_value(const T& record) {           \
        return codec::to_value(record);                        \
    }                                                          \
    Decoded<T> prefix##_visit_json(json::Reader& in) {         \
        return codec::from_text<T>(in);                        \
    }                                                          \
    Decoded<T> prefix##_from_json(std::string_view text) {     \
        return read_whole<T>(text);                            \
    }                                                          \
    Decoded<T> prefix##_from_value(const json::Value& value) { \
        return codec::from_value<T>(value);                    \
    }                                                          \
    Decoded<T> prefix##_from_content(json::Content content) {  \
        return codec::from_content<T>(std::move(content));     \
    }

KELVO_MODEL_RECORD_IMPL(Host, host)
KELVO_MODEL_RECORD_IMPL(HostAuth, host_auth)
KELVO_MODEL_RECORD_IMPL(PortForward, port_forward)
KELVO_MODEL_RECORD_IMPL(HostOs, host_os)
KELVO_MODEL_RECORD_IMPL(Group, group)
KELVO_MODEL_RECORD_IMPL(Identity, identity)
KELVO_MODEL_RECORD_IMPL(SshKey, ssh_key)
KELVO_MODEL_RECORD_IMPL(Snippet, snippet)
KELVO_MODEL_RECORD_IMPL(KnownHost, known_host)
KELVO_MODEL_RECORD_IMPL(KeyOrigin, key_origin)
KELVO_MODEL_RECORD_IMPL(Entry, entry)
KELVO_MODEL_RECORD_IMPL(CloudAccount, cloud_account)
KELVO_MODEL_RECORD_IMPL(Synced, synced)
KELVO_MODEL_RECORD_IMPL(Endpoint, endpoint)

#undef KELVO_MODEL_RECORD_IMPL

void vault_data_to_json(const VaultData& vault, std::string& out) {
    codec::put(out, vault);
}

// Doesn't look past the document; checking what follows is left to the owner of the reader.
Decoded<VaultData> vault_data_visit_json(json::Reader& in) {
    return codec::from_text<VaultData>(in);
}

Decoded<VaultData> vault_data_from_json_text(std::string_view text) {
    return read_whole<VaultData>(text);
}

void known_hosts_to_json_pretty(const KnownHosts& hosts, std::string& out) {
    // Built by hand because codec::put takes only the string, with no place for the writer's
    // second argument.
    json::Writer writer(out, true);
    codec::emit(writer, hosts);
}

Decoded<KnownHosts> known_hosts_visit_json(json::Reader& in) {
    return codec::from_text<KnownHosts>(in);
}

Decoded<KnownHosts> known_hosts_from_json_text(std::string_view text) {
    return read_whole<KnownHosts>(text);
}

void history_entries_to_json(const Entries& entries, std::string& out) {
    codec::put(out, entries);
}

Decoded<Entries> history_entries_visit_json(json::Reader& in) {
    return codec::from_text<Entries>(in);
}

Decoded<Entries> history_entries_from_json(std::string_view text) {
    return read_whole<Entries>(text);
}

Decoded<Endpoint> endpoint_from_json_text(std::string_view text) {
    return read_whole<Endpoint>(text);
}

}  // namespace kelvo::model
