/*
 * Creates, changes and deletes groups, identities, keys and snippets in the open vault, and
 * replaces its settings. An operation checks its text input first, then opens a VaultEdit, looks
 * up the records that ids refer to, changes them through edit.data() and finishes with
 * edit.save(), without which the change is not written. An id reported as not found returns before
 * the data is altered. In the save functions an input without an id creates a record and one with
 * an id changes the record it names. Results are copies or views built before the save, and are
 * returned only when it succeeds.
 */
#include "core/vault/catalogue_ops.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/text/time.h"
#include "core/text/white_space.h"
#include "core/vault/find.h"
#include "core/vault/host_ops.h"

namespace kelvo::vault {

namespace {

using model::HostAuthIdentity;
using model::HostAuthInline;

std::string trimmed(std::string_view text) {
    return std::string(text::text_trim(text));
}

std::unexpected<Error> not_found(std::string_view word) {
    return std::unexpected(Error::not_found(word));
}

// CR LF and lone CR both become LF.
std::string line_ends_normalized(std::string_view script) {
    std::string out;
    // The output is never longer than the input, since CR LF shrinks to one character and the rest
    // keep their count, so one reservation is enough.
    out.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r') {
            out += '\n';
            // For "a\r\nb\rc" the CR at index 1 writes LF and skips the LF at 2, while the CR at 4
            // writes LF alone: "a\nb\nc". The bound check covers a CR at the very end.
            if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
        } else {
            out += script[i];
        }
    }
    return out;
}

// True when `moved` is met walking up from `parent`. Stored links written by
// other code may form a cycle, so the walk takes at most one step per group.
bool parent_chain_reaches(const model::Groups& groups, Uuid parent, const Uuid& moved) {
    for (std::size_t steps = 0; steps <= groups.size(); ++steps) {
        // Compared before the lookup, so a group named as its own parent is caught in the first
        // step.
        if (parent == moved) return true;
        const model::Group* group = find_by_id(groups, parent);
        if (!group || !group->parent_id) return false;
        parent = *group->parent_id;
    }
    // Reached only when the links loop without passing `moved`. With three groups, where a and b
    // are each other's parent, a walk from b looking for c visits b, a, b, a and stops here.
    return false;
}

}  // namespace

Result<std::string> group_name_check(std::string_view name) {
    std::string checked = trimmed(name);
    if (checked.empty()) return std::unexpected(Error::invalid("the group name is required"));
    return checked;
}

Result<model::Group> vault_group_save(Vault& vault, const GroupInput& input) {
    // Runs before the edit is opened, so a blank name is reported even when the parent is unknown
    // too.
    std::string name = TRY(group_name_check(input.name));

    VaultEdit edit(vault);
    auto& groups = edit.data().groups;
    if (input.parent_id) {
        if (!find_by_id(groups, *input.parent_id)) return not_found("group");
        // Only an existing group can have descendants, so a new one needs no walk.
        if (input.id && parent_chain_reaches(groups, *input.parent_id, *input.id))
            return std::unexpected(Error::invalid("a group cannot be placed inside itself"));
    }
    const std::int64_t now = text::unix_millis();
    model::Group saved;
    if (!input.id) {
        // Both times take the same `now`, so a new group has equal created and updated times.
        saved = model::Group{model::uuid_new_v4(), std::move(name), input.parent_id, now, now};
        groups.push_back(saved);
    } else {
        model::Group* group = find_by_id(groups, *input.id);
        if (!group) return not_found("group");
        group->name = std::move(name);
        // The parent is replaced outright: an input without one moves the group to the top level.
        // created_at is left alone.
        group->parent_id = input.parent_id;
        group->updated_at = now;
        saved = *group;
    }
    TRY(edit.save());
    return saved;
}

Result<void> vault_group_delete(Vault& vault, const Uuid& group_id) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    const model::Group* group = find_by_id(data.groups, group_id);
    if (!group) return not_found("group");
    // Copied out before the erase, which shifts the vector's elements and leaves `group` pointing
    // at the wrong place or past the end.
    const std::optional<Uuid> parent = group->parent_id;
    std::erase_if(data.groups, [&](const model::Group& g) { return g.id == group_id; });
    const std::int64_t now = text::unix_millis();
    for (auto& child : data.groups) {
        // An empty parent_id is unequal to every id, so top-level groups are skipped. With top >
        // middle > child, deleting middle puts child under top; deleting top then leaves child
        // with no parent.
        if (child.parent_id != group_id) continue;
        child.parent_id = parent;
        child.updated_at = now;
    }
    // Hosts follow the same rule as child groups, and only those that move get a new time.
    for (auto& host : data.hosts) {
        if (host.group_id != group_id) continue;
        host.group_id = parent;
        host.updated_at = now;
    }
    return edit.save();
}

Result<IdentityView> vault_identity_save(Vault& vault, const IdentityInput& input) {
    std::string username = trimmed(input.username);
    if (username.empty()) return std::unexpected(Error::invalid("the username is required"));
    // Checks the trimmed name, which is the text that gets stored.
    TRY(username_check(username));

    VaultEdit edit(vault);
    auto& data = edit.data();
    // The key is looked up before the identity, so when both ids are unknown the error names the
    // key.
    if (input.key_id && !find_by_id(data.keys, *input.key_id)) return not_found("key");
    const std::int64_t now = text::unix_millis();
    std::string label = trimmed(input.label);
    model::Identity* saved = nullptr;
    if (input.id) {
        saved = find_by_id(data.identities, *input.id);
        if (!saved) return not_found("identity");
        saved->label = std::move(label);
        saved->username = std::move(username);
        // The new value is worked out from the old password and returned by value before the
        // assignment replaces it. With keep the same text comes back.
        saved->password = secret_input_apply(input.password, saved->password);
        saved->key_id = input.key_id;
        saved->updated_at = now;
    } else {
        // There is no stored password to keep here, so keep resolves against nullopt and the
        // identity starts without one.
        data.identities.push_back(model::Identity{model::uuid_new_v4(), std::move(label), std::move(username),
                                                  secret_input_apply(input.password, std::nullopt),
                                                  input.key_id, now, now});
        // Taken after push_back, since growing the vector may move its elements and would
        // invalidate an earlier pointer.
        saved = &data.identities.back();
    }
    // The view is built while `saved` still points at the record, and is dropped if the save
    // fails.
    IdentityView view = view_of(*saved);
    TRY(edit.save());
    return view;
}

Result<void> vault_identity_delete(Vault& vault, const Uuid& identity_id) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    if (!find_by_id(data.identities, identity_id)) return not_found("identity");
    const auto users = std::ranges::count_if(data.hosts, [&](const model::Host& host) {
        // get_if gives null for a host with credentials of its own, which therefore never counts
        // as a user of the identity.
        const auto* by_identity = std::get_if<HostAuthIdentity>(&host.auth);
        return by_identity && by_identity->identity_id == identity_id;
    });
    // Refusing here keeps hosts from being left with an identity_id that leads nowhere.
    if (users > 0)
        return std::unexpected(Error::in_use(fmt::format("the identity is used by {} host(s)", users)));
    std::erase_if(data.identities, [&](const model::Identity& i) { return i.id == identity_id; });
    return edit.save();
}

Result<KeyView> vault_key_add(Vault& vault, model::SshKey key) {
    VaultEdit edit(vault);
    auto& keys = edit.data().keys;
    // Keys are told apart by fingerprint, not by id or label, and the error carries the label of
    // the key already stored.
    for (const auto& stored : keys)
        if (stored.fingerprint == key.fingerprint) return std::unexpected(Error::key_exists(stored.label));
    // Must come before the move on the next line, which empties `key`.
    KeyView view = view_of(key);
    keys.push_back(std::move(key));
    TRY(edit.save());
    return view;
}

Result<KeyView> vault_key_rename(Vault& vault, const Uuid& key_id, std::string_view label) {
    VaultEdit edit(vault);
    model::SshKey* key = find_by_id(edit.data().keys, key_id);
    if (!key) return not_found("key");
    // Unlike a group or snippet name, a label may end up empty.
    key->label = trimmed(label);
    key->updated_at = text::unix_millis();
    KeyView view = view_of(*key);
    TRY(edit.save());
    return view;
}

Result<KeyView> vault_key_set_sync(Vault& vault, const Uuid& key_id, bool sync) {
    VaultEdit edit(vault);
    model::SshKey* key = find_by_id(edit.data().keys, key_id);
    if (!key) return not_found("key");
    key->sync = sync;
    // The time moves even if the flag already had this value.
    key->updated_at = text::unix_millis();
    KeyView view = view_of(*key);
    TRY(edit.save());
    return view;
}

Result<void> vault_key_delete(Vault& vault, const Uuid& key_id) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    if (!find_by_id(data.keys, key_id)) return not_found("key");
    // A host that reaches the key through its identity counts through the identity.
    const auto hosts = std::ranges::count_if(data.hosts, [&](const model::Host& host) {
        const auto* own = std::get_if<HostAuthInline>(&host.auth);
        // A host without a key has an empty key_id, which matches no id.
        return own && own->key_id == key_id;
    });
    const auto identities = std::ranges::count_if(
        data.identities, [&](const model::Identity& identity) { return identity.key_id == key_id; });
    // Both counts go into one message, so a key used by one host and no identity reads "1 host(s)
    // and 0 identity(ies)".
    if (hosts > 0 || identities > 0)
        return std::unexpected(Error::in_use(
            fmt::format("the key is used by {} host(s) and {} identity(ies)", hosts, identities)));
    std::erase_if(data.keys, [&](const model::SshKey& k) { return k.id == key_id; });
    return edit.save();
}

Result<model::Snippet> vault_snippet_save(Vault& vault, const SnippetInput& input) {
    std::string name = trimmed(input.name);
    if (name.empty()) return std::unexpected(Error::invalid("the snippet name is required"));
    // Trimming serves only this test; the stored script keeps its leading and trailing blanks, as
    // indentation may matter in it.
    if (text::text_trim(input.script).empty())
        return std::unexpected(Error::invalid("the snippet script is empty"));
    std::string script = line_ends_normalized(input.script);

    VaultEdit edit(vault);
    auto& snippets = edit.data().snippets;
    const std::int64_t now = text::unix_millis();
    std::string description = trimmed(input.description);
    std::string package = trimmed(input.package);
    model::Snippet saved;
    if (input.id) {
        model::Snippet* snippet = find_by_id(snippets, *input.id);
        if (!snippet) return not_found("snippet");
        // The fields are set one by one so that `targets` and `created_at` survive an edit;
        // assigning a whole new record would lose them.
        snippet->name = std::move(name);
        snippet->description = std::move(description);
        snippet->script = std::move(script);
        snippet->package = std::move(package);
        snippet->updated_at = now;
        saved = *snippet;
    } else {
        // The empty braces are the targets: a new snippet has none until vault_snippet_set_targets
        // gives it some.
        saved = model::Snippet{model::uuid_new_v4(),
                               std::move(name),
                               std::move(description),
                               std::move(script),
                               std::move(package),
                               {},
                               now,
                               now};
        snippets.push_back(saved);
    }
    TRY(edit.save());
    return saved;
}

Result<void> vault_snippet_delete(Vault& vault, const Uuid& snippet_id) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    // The number of erased records doubles as the lookup: zero means the id was unknown and
    // nothing has changed yet.
    auto removed = std::erase_if(data.snippets, [&](const model::Snippet& s) { return s.id == snippet_id; });
    if (removed == 0) return not_found("snippet");
    const std::int64_t now = text::unix_millis();
    for (auto& host : data.hosts) {
        if (host.startup_snippet_id != snippet_id) continue;
        // Without this the host would keep a startup snippet id that no longer resolves.
        host.startup_snippet_id.reset();
        host.updated_at = now;
    }
    return edit.save();
}

Result<model::Snippet> vault_snippet_set_targets(Vault& vault, const Uuid& snippet_id,
                                                 const std::vector<Uuid>& host_ids) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    std::vector<Uuid> targets;
    for (const auto& id : host_ids) {
        // Unknown hosts are dropped without an error and repeats keep their first place: {b, gone,
        // a, b} becomes {b, a}.
        if (!find_by_id(data.hosts, id)) continue;
        if (std::ranges::find(targets, id) != targets.end()) continue;
        targets.push_back(id);
    }
    model::Snippet* snippet = find_by_id(data.snippets, snippet_id);
    if (!snippet) return not_found("snippet");
    // The comparison includes order, so {a, b} after {b, a} counts as a change. An equal list
    // keeps its time, though the save below still runs.
    if (snippet->targets != targets) {
        snippet->targets = std::move(targets);
        snippet->updated_at = text::unix_millis();
    }
    model::Snippet saved = *snippet;
    TRY(edit.save());
    return saved;
}

Result<void> vault_settings_save(Vault& vault, json::Value settings) {
    // Values compare by kind as well, so 1 and 1.0 differ.
    if (settings == vault.data.settings) return {};
    VaultEdit edit(vault);
    edit.data().settings = std::move(settings);
    return edit.save();
}

}  // namespace kelvo::vault
