/*
 * Merges a pulled item with the local one and edits the vault data in memory. Two values are
 * settled in json_merge3 by a fixed order of rules; when both are objects and no earlier rule
 * decides, it hands them to merge_objects, which calls back into it for each shared member. An
 * empty optional at any depth travels straight up, so one clashing member makes the whole item a
 * conflict and no partial merge gets out. Putting and removing items can leave references to
 * records that are not there, which vault_drop_dangling_refs clears when run after them.
 */
#include "core/sync/merge.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "core/model/item_body.h"
#include "core/text/time.h"
#include "core/text/white_space.h"
#include "core/vault/sync_items.h"

namespace kelvo::sync {

namespace {

// The order of the updated_at rule: an i64 integer is itself, anything else
// sits below every integer.
std::optional<std::int64_t> stamp_of(const json::Value& v) {
    if (v.type() == json::Value::Type::Int) return v.as_int();
    // An unsigned value converts only while it fits the signed range; a larger one has no stamp
    // instead of wrapping to a negative number.
    if (v.type() == json::Value::Type::UInt &&
        v.as_uint() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.as_uint());
    return std::nullopt;
}

// Strictly higher: equal stamps and two non-integers answer false, which makes json_merge3 take
// remote. Local 9.5 against remote 3 has no stamp and loses; local -4 against a remote string
// wins.
bool local_stamp_higher(const json::Value& local, const json::Value& remote) {
    auto l = stamp_of(local);
    auto r = stamp_of(remote);
    if (!l) return false;
    return !r || *l > *r;
}

std::optional<json::Value> merge_objects(const std::optional<json::Value>& base, const json::Object& local,
                                         const json::Object& remote) {
    const json::Value* kind_l = local.contains("kind") ? &local.find("kind")->second : nullptr;
    const json::Value* kind_r = remote.contains("kind") ? &remote.find("kind")->second : nullptr;
    // Objects of different kinds must not be blended: an inline and an identity object conflict
    // here even if their other members agree. Without this line and with no base, a kind present
    // on one side would pass as an added member.
    if ((kind_l == nullptr) != (kind_r == nullptr)) return std::nullopt;
    if (kind_l && *kind_l != *kind_r) return std::nullopt;

    // The views point into the keys of local and remote, which outlive the set. A name found on
    // both sides is held once, so each member is settled a single time.
    std::set<std::string_view> names;
    for (const auto& [name, _] : local) names.insert(name);
    for (const auto& [name, _] : remote) names.insert(name);

    json::Object out;
    for (std::string_view name : names) {
        // Stays empty when base is missing, is not an object or lacks the name; the nested merge
        // then cannot tell which side changed.
        std::optional<json::Value> base_member;
        if (base && base->is_object())
            if (const json::Value* b = base->find(name)) base_member = *b;
        auto l = local.find(name);
        auto r = remote.find(name);
        if (l != local.end() && r != remote.end()) {
            // The member name goes along as the key, so the os and updated_at rules hold at every
            // depth where objects are merged.
            auto merged = json_merge3(base_member, l->second, r->second, name);
            if (!merged) return std::nullopt;
            out.emplace(std::string(name), std::move(*merged));
            continue;
        }
        const json::Value& present = l != local.end() ? l->second : r->second;
        // Without a base value a removal cannot be told from an addition, so the member is kept.
        // With base {a:1,p:true}, local {a:2,p:true} and remote {a:1}, p equals its base and is
        // left out, while a becomes 2.
        if (!base_member) {
            out.emplace(std::string(name), present);  // one side added it
        } else if (*base_member != present) {
            return std::nullopt;  // one side changed what the other removed
        }
        // else: the other side removed it
    }
    return json::Value(std::move(out));
}

// Fills incoming only when it is empty and held names a listed key with sync off. A link to a
// synced key is not restored: the sender could have named that key, so its absence counts as a
// removal.
void carry_unsynced_key(std::optional<model::Uuid>& incoming, const std::optional<model::Uuid>& held,
                        const model::SshKeys& keys) {
    // The sender leaves out references to keys it keeps off sync; a pulled
    // record keeps the link to a key that exists only on this device.
    if (incoming || !held) return;
    // A held link whose key is no longer in the list is not carried over, as it would point at
    // nothing.
    auto key = std::ranges::find(keys, *held, &model::SshKey::id);
    if (key != keys.end() && !key->sync) incoming = held;
}

// Overwrites the first record with the same id where it stands, so the list keeps its order; an
// unknown id goes to the end.
template <class T>
void put_record(std::vector<T>& list, T record) {
    auto it = std::ranges::find(list, record.id, &T::id);
    if (it != list.end())
        *it = std::move(record);
    else
        list.push_back(std::move(record));
}

template <class T>
bool holds(const std::vector<T>& list, const model::Uuid& id) {
    return std::ranges::find(list, id, &T::id) != list.end();
}

}  // namespace

std::optional<json::Value> json_merge3(const std::optional<json::Value>& base, const json::Value& local,
                                       const json::Value& remote, std::string_view key) {
    // Comes first, so the same edit made on both sides is no conflict, even without a base.
    if (local == remote) return local;
    // The detected system is a fact about the server, not an edit: take the
    // newest report there is.
    if (key == "os") return remote.is_null() ? local : remote;
    // Stands ahead of the base checks, which could turn a stamp back: base 5, local 5 and remote 4
    // give 5 here, where the next rule would take 4.
    if (key == "updated_at") return local_stamp_higher(local, remote) ? local : remote;
    // A side that still equals base yields to the other as a whole. This is how arrays get
    // through: base [1], local [1,2] and remote [1] give [1,2]. Objects settled this way never
    // reach the member rules.
    if (base && *base == local) return remote;
    if (base && *base == remote) return local;
    // Only two objects can be taken apart further; arrays and scalars that get this far are a
    // conflict.
    if (local.is_object() && remote.is_object())
        return merge_objects(base, local.as_object(), remote.as_object());
    return std::nullopt;
}

std::optional<model::ItemBody> sync_merge_item(const std::optional<json::Value>& base,
                                               const model::ItemBody& local, const model::ItemBody& remote) {
    const auto* local_key = std::get_if<model::KnownHost>(&local.data);
    const auto* remote_key = std::get_if<model::KnownHost>(&remote.data);
    // On equal added_at the local entry stays.
    if (local_key && remote_key) return local_key->added_at < remote_key->added_at ? remote : local;
    // Tested before any comparison, so even two identical keys give no value. A key on the remote
    // side alone fails the kind check that follows.
    if (local.kind() == model::ItemKind::Key) return std::nullopt;
    if (local.kind() != remote.kind()) return std::nullopt;
    auto merged = json_merge3(base, model::item_body_to_value(local), model::item_body_to_value(remote), "");
    if (!merged) return std::nullopt;
    // Members that merged one by one may still not form a readable record; that counts as a
    // conflict too.
    auto body = model::item_body_deserialize_value(std::move(*merged));
    if (!body) return std::nullopt;
    return std::move(*body);
}

// Trimming covers an empty part: an empty name with "(c)" first gives " (c)", then "(c)".
std::string conflict_copy_name(std::string_view base_name, std::string_view suffix) {
    std::string whole(base_name);
    whole += ' ';
    whole += suffix;
    return std::string(text::text_trim(whole));
}

bool sync_conflict_copy(model::VaultData& data, model::ItemBody local, std::string_view suffix) {
    const std::int64_t now = text::unix_millis();
    // The new id lets the copy stand beside a record that keeps the old one. Fields not set here,
    // such as created_at, stay as they were. Must run before the record is moved into its list.
    auto renew = [&](auto& record) {
        record.id = model::uuid_new_v4();
        record.updated_at = now;
    };
    return std::visit(
        [&](auto& record) -> bool {
            using T = std::remove_cvref_t<decltype(record)>;
            if constexpr (std::is_same_v<T, model::Host>) {
                // A host without a label takes its address, so that the copy is not named by the
                // suffix alone.
                record.label =
                    conflict_copy_name(record.label.empty() ? record.address : record.label, suffix);
                renew(record);
                data.hosts.push_back(std::move(record));
                return true;
            } else if constexpr (std::is_same_v<T, model::Identity>) {
                record.label =
                    conflict_copy_name(record.label.empty() ? record.username : record.label, suffix);
                renew(record);
                data.identities.push_back(std::move(record));
                return true;
            } else if constexpr (std::is_same_v<T, model::Group>) {
                record.name = conflict_copy_name(record.name, suffix);
                renew(record);
                data.groups.push_back(std::move(record));
                return true;
            } else if constexpr (std::is_same_v<T, model::Snippet>) {
                record.name = conflict_copy_name(record.name, suffix);
                renew(record);
                data.snippets.push_back(std::move(record));
                return true;
            } else {
                return false;
            }
        },
        local.data);
}

void vault_put_item(model::VaultData& data, model::ItemBody item) {
    std::visit(
        [&](auto& record) {
            using T = std::remove_cvref_t<decltype(record)>;
            if constexpr (std::is_same_v<T, model::Host>) {
                // Not left to put_record, because the old record's key link has to be read before
                // it is overwritten.
                auto old = std::ranges::find(data.hosts, record.id, &model::Host::id);
                if (old != data.hosts.end()) {
                    auto* incoming = std::get_if<model::HostAuthInline>(&record.auth);
                    const auto* held = std::get_if<model::HostAuthInline>(&old->auth);
                    // Either pointer is null when that side does not use inline credentials, and
                    // then no link is carried. incoming points into record, so this has to happen
                    // before record is moved.
                    if (incoming && held) carry_unsynced_key(incoming->key_id, held->key_id, data.keys);
                    *old = std::move(record);
                } else {
                    data.hosts.push_back(std::move(record));
                }
            } else if constexpr (std::is_same_v<T, model::Identity>) {
                auto old = std::ranges::find(data.identities, record.id, &model::Identity::id);
                if (old != data.identities.end()) {
                    carry_unsynced_key(record.key_id, old->key_id, data.keys);
                    *old = std::move(record);
                } else {
                    data.identities.push_back(std::move(record));
                }
            } else if constexpr (std::is_same_v<T, model::SshKey>) {
                record.sync = true;  // it came through the sync, so it takes part in it
                // Once stored with sync on, this key no longer has its links restored by
                // carry_unsynced_key.
                put_record(data.keys, std::move(record));
            } else if constexpr (std::is_same_v<T, model::Group>) {
                put_record(data.groups, std::move(record));
            } else if constexpr (std::is_same_v<T, model::Snippet>) {
                put_record(data.snippets, std::move(record));
            } else if constexpr (std::is_same_v<T, json::Value>) {
                data.settings = std::move(record);
            } else {
                // Trusted keys are matched by host and port. Every matching entry goes, so several
                // for one server shrink to the pulled one, which lands at the end of the list.
                std::erase_if(data.host_keys, [&](const model::KnownHost& entry) {
                    return vault::known_host_matches(entry, record.host, record.port);
                });
                data.host_keys.push_back(std::move(record));
            }
        },
        item.data);
}

// The id comes without a kind, so each list is searched, and an unknown id changes nothing.
// References to a removed record stay until vault_drop_dangling_refs runs.
void vault_remove_item(model::VaultData& data, const model::Uuid& id) {
    auto by_id = [&](const auto& record) { return record.id == id; };
    std::erase_if(data.hosts, by_id);
    std::erase_if(data.groups, by_id);
    std::erase_if(data.identities, by_id);
    std::erase_if(data.keys, by_id);
    std::erase_if(data.snippets, by_id);
    std::erase_if(data.host_keys, [&](const model::KnownHost& entry) {
        return vault::host_key_item_id(entry.host, entry.port) == id;
    });
}

// Clears references but removes no records, so no step can make a new dangling one and a single
// pass is enough. updated_at is left alone.
void vault_drop_dangling_refs(model::VaultData& data) {
    auto names_nothing = [](const auto& list, const std::optional<model::Uuid>& ref) {
        return ref && !holds(list, *ref);
    };
    // A group naming itself as parent passes the lookup, since it is in the list, and so needs its
    // own test.
    for (auto& group : data.groups)
        if (names_nothing(data.groups, group.parent_id) || group.parent_id == group.id)
            group.parent_id.reset();
    for (auto& identity : data.identities)
        if (names_nothing(data.keys, identity.key_id)) identity.key_id.reset();
    for (auto& host : data.hosts) {
        if (names_nothing(data.groups, host.group_id)) host.group_id.reset();
        if (names_nothing(data.snippets, host.startup_snippet_id)) host.startup_snippet_id.reset();
        // A host whose identity is gone falls back to blank inline credentials. The assignment
        // destroys what from points to, so from must not be used after it.
        if (const auto* from = std::get_if<model::HostAuthIdentity>(&host.auth);
            from && !holds(data.identities, from->identity_id))
            host.auth = model::HostAuthInline{};
        // Looked up after the step above, which may have switched the variant; the blank value it
        // leaves has no key and passes.
        if (auto* own = std::get_if<model::HostAuthInline>(&host.auth);
            own && names_nothing(data.keys, own->key_id))
            own->key_id.reset();
    }
    for (auto& snippet : data.snippets)
        std::erase_if(snippet.targets, [&](const model::Uuid& target) { return !holds(data.hosts, target); });
}

}  // namespace kelvo::sync
