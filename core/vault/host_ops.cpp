/*
 * Creates, edits, copies and deletes saved hosts, and stores usernames, passwords and passphrases
 * that are to be remembered. Most operations open a VaultEdit, change the record found in its data
 * and save; vault_host_save goes through HostStore instead, which undoes just the one host. A
 * failed TRY leaves the function at once with the error, so the order of the steps decides which
 * error the caller sees. Credentials sit either inline in a host or in an identity named by id,
 * and several functions branch on which of the two the host holds.
 */
#include "core/vault/host_ops.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/keys/key_text.h"
#include "core/text/filters.h"
#include "core/text/tags.h"
#include "core/text/time.h"
#include "core/text/white_space.h"
#include "core/vault/find.h"

namespace kelvo::vault {

namespace {

using model::Host;
using model::HostAuthIdentity;
using model::HostAuthInline;

constexpr std::string_view port_range_text = "the port must be between 1 and 65535";

std::string trimmed(std::string_view text) {
    return std::string(text::text_trim(text));
}

std::unexpected<Error> not_found(std::string_view word) {
    return std::unexpected(Error::not_found(word));
}

// Puts the host in place of `existing` (or adds it) and saves. A failed or
// throwing save swaps the old host back or drops the added one: the document
// is left as it was without a copy of every host.
class HostStore {
  public:
    // `existing` must be null or point into `hosts`. The vector grows only in the null case, so
    // the push cannot invalidate the pointer. After the swap `host` holds the former record, which
    // old_ keeps for the undo.
    HostStore(std::vector<Host>& hosts, Host* existing, Host host) : hosts_(hosts), existing_(existing) {
        if (existing_) {
            std::swap(*existing_, host);
            old_ = std::move(host);
        } else {
            hosts_.push_back(std::move(host));
        }
    }
    HostStore(const HostStore&) = delete;
    HostStore& operator=(const HostStore&) = delete;
    // Runs on an early return as well as on an exception. Dropping the last element is right only
    // while the added host is still last, so nothing else may be appended to the list before
    // commit.
    ~HostStore() {
        if (done_) return;
        if (existing_)
            std::swap(*existing_, old_);
        else
            hosts_.pop_back();
    }

    void commit() { done_ = true; }

  private:
    std::vector<Host>& hosts_;
    Host* existing_;
    Host old_;
    bool done_ = false;
};

Result<void> host_store(Vault& vault, Host* existing, Host host) {
    HostStore store(vault.data.hosts, existing, std::move(host));
    // On failure TRY returns here, ahead of commit, and the destructor of `store` undoes the
    // change.
    TRY(vault_save(vault));
    store.commit();
    return {};
}

}  // namespace

// Stops at the first bad rule and returns only its error. Local ports must differ, but remote ends
// may repeat: 8080 to db:5432 and 8081 to db:5432 both pass, while a second rule on 8080 gives
// "port 8080 is forwarded twice".
Result<model::PortForwards> forwards_from_input(const PortForwardInputs& input) {
    model::PortForwards rules;
    rules.reserve(input.size());
    for (const auto& rule : input) {
        std::string remote = trimmed(rule.remote_host);
        // Tested after trimming, so a remote host made only of blanks becomes localhost too.
        if (remote.empty()) remote = "localhost";
        if (text::text_has_white_space(remote))
            return std::unexpected(Error::invalid("the address must not contain spaces"));
        if (rule.local_port == 0 || rule.remote_port == 0)
            return std::unexpected(Error::invalid(std::string(port_range_text)));
        for (const auto& accepted : rules)
            if (accepted.local_port == rule.local_port)
                return std::unexpected(
                    Error::invalid(fmt::format("port {} is forwarded twice", rule.local_port)));
        // A rule that arrives with an id keeps it, so an edited rule stays the same rule; one
        // without an id gets a fresh one.
        rules.push_back(model::PortForward{rule.id ? *rule.id : model::uuid_new_v4(), trimmed(rule.label),
                                           rule.local_port, std::move(remote), rule.remote_port,
                                           rule.auto_open});
    }
    return rules;
}

Result<void> username_check(std::string_view username) {
    if (text::text_has_control(username))
        return std::unexpected(Error::invalid("the username must not contain control characters"));
    return {};
}

// Covers what can be judged without the vault. Absent forwards stay absent instead of becoming an
// empty list, and vault_host_save relies on that difference: absent keeps the stored rules, an
// empty list removes them.
Result<CheckedHostInput> host_input_check(const HostInput& input) {
    CheckedHostInput checked;
    checked.address = trimmed(input.address);
    if (checked.address.empty()) return std::unexpected(Error::invalid("the host address is required"));
    if (text::text_has_white_space(checked.address))
        return std::unexpected(Error::invalid("the host address must not contain spaces"));
    if (text::text_has_control(checked.address))
        return std::unexpected(Error::invalid("the host address must not contain control characters"));
    // Absent means the default, also for a host that had another port.
    checked.port = input.port.value_or(22);
    if (checked.port == 0) return std::unexpected(Error::invalid(std::string(port_range_text)));
    if (input.forwards) checked.forwards = TRY(forwards_from_input(*input.forwards));
    if (const auto* own = std::get_if<HostAuthInputInline>(&input.auth)) TRY(username_check(own->username));
    return checked;
}

// Adds a host when the input has no id and replaces the stored one otherwise. The record is built
// from scratch, so whatever does not come from the input has to be carried over from `existing` by
// hand; a new Host field missed here would be reset by each edit. Absent forwards or
// agent_forwarding keep the stored value, whereas an absent group or startup snippet clears it.
Result<HostView> vault_host_save(Vault& vault, const HostInput& input) {
    // The names bind by position and so depend on the member order of CheckedHostInput.
    auto [address, port, forwards] = TRY(host_input_check(input));

    // Nothing below changes the document before the host is stored, so the
    // undo of a failed save only has to cover that one host.
    auto& data = vault.data;
    if (input.group_id && !find_by_id(data.groups, *input.group_id)) return not_found("group");
    if (input.startup_snippet_id && !find_by_id(data.snippets, *input.startup_snippet_id))
        return not_found("snippet");
    Host* existing = nullptr;
    if (input.id) {
        existing = find_by_id(data.hosts, *input.id);
        if (!existing) return not_found("host");
    }
    model::HostAuth auth;
    if (const auto* by_identity = std::get_if<HostAuthInputIdentity>(&input.auth)) {
        if (!find_by_id(data.identities, by_identity->identity_id)) return not_found("identity");
        auth = HostAuthIdentity{by_identity->identity_id};
    } else {
        const auto& own = std::get<HostAuthInputInline>(input.auth);
        if (own.key_id && !find_by_id(data.keys, *own.key_id)) return not_found("key");
        // Only a host that is already inline has an old password to offer. A new host, or one
        // switching from an identity, offers none, so the identity's password is not carried into
        // the host.
        std::optional<std::string> old_password;
        if (existing)
            if (const auto* stored = std::get_if<HostAuthInline>(&existing->auth))
                old_password = stored->password;
        auth =
            HostAuthInline{trimmed(own.username), secret_input_apply(own.password, old_password), own.key_id};
    }
    const std::int64_t now = text::unix_millis();

    Host host;
    host.id = input.id ? *input.id : model::uuid_new_v4();
    host.label = trimmed(input.label);
    host.port = port;
    host.group_id = input.group_id;
    host.tags = text::tags_normalize(input.tags);
    host.auth = std::move(auth);
    host.startup_snippet_id = input.startup_snippet_id;
    // The detected system belongs to the address it was found at.
    if (existing && existing->address == address) host.os = existing->os;
    host.address = std::move(address);
    host.pinned = existing ? existing->pinned : false;
    if (forwards)
        host.forwards = std::move(*forwards);
    else if (existing)
        host.forwards = existing->forwards;
    host.agent_forwarding = input.agent_forwarding.value_or(existing ? existing->agent_forwarding : false);
    host.created_at = existing ? existing->created_at : now;
    host.updated_at = now;

    // The view is taken first because the next line moves `host` into the list.
    HostView view = view_of(host);
    TRY(host_store(vault, existing, std::move(host)));
    return view;
}

// The number of erased records tells whether the host existed; with none erased it returns before
// any save.
Result<void> vault_host_delete(Vault& vault, const Uuid& host_id) {
    VaultEdit edit(vault);
    auto& hosts = edit.data().hosts;
    auto removed = std::erase_if(hosts, [&](const Host& h) { return h.id == host_id; });
    if (removed == 0) return not_found("host");
    return edit.save();
}

Result<HostView> vault_host_duplicate(Vault& vault, const Uuid& host_id, std::string_view suffix) {
    VaultEdit edit(vault);
    auto& hosts = edit.data().hosts;
    const Host* host = find_by_id(hosts, host_id);
    if (!host) return not_found("host");
    const std::int64_t now = text::unix_millis();
    // `base` refers into the stored host, so like `host` it must not be used after the push below.
    // Label "web" with suffix "copy" gives "web copy"; a host without a label starts from its
    // address, and trimming drops the space an empty suffix would leave.
    const std::string& base = host->label.empty() ? host->address : host->label;
    Host copy = *host;
    copy.id = model::uuid_new_v4();
    copy.label = trimmed(base + " " + std::string(suffix));
    copy.pinned = false;
    copy.created_at = now;
    copy.updated_at = now;
    HostView view = view_of(copy);
    hosts.push_back(std::move(copy));  // `host` is not used past this point
    TRY(edit.save());
    return view;
}

// An absent group id takes the host out of its group. The timestamp moves only if the group really
// differs, but the save runs either way.
Result<HostView> vault_host_move(Vault& vault, const Uuid& host_id, const std::optional<Uuid>& group_id) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    if (group_id && !find_by_id(data.groups, *group_id)) return not_found("group");
    Host* host = find_by_id(data.hosts, host_id);
    if (!host) return not_found("host");
    if (host->group_id != group_id) {
        host->group_id = group_id;
        host->updated_at = text::unix_millis();
    }
    HostView view = view_of(*host);
    TRY(edit.save());
    return view;
}

Result<HostView> vault_host_pin(Vault& vault, const Uuid& host_id, bool pinned) {
    VaultEdit edit(vault);
    Host* host = find_by_id(edit.data().hosts, host_id);
    if (!host) return not_found("host");
    if (host->pinned != pinned) {
        host->pinned = pinned;
        host->updated_at = text::unix_millis();
    }
    HostView view = view_of(*host);
    TRY(edit.save());
    return view;
}

Result<HostView> vault_host_set_forwards(Vault& vault, const Uuid& host_id,
                                         const PortForwardInputs& forwards) {
    // Checked before the edit is opened, so bad rules are reported ahead of an unknown host.
    auto rules = TRY(forwards_from_input(forwards));
    VaultEdit edit(vault);
    Host* host = find_by_id(edit.data().hosts, host_id);
    if (!host) return not_found("host");
    if (host->forwards != rules) {
        host->forwards = std::move(rules);
        host->updated_at = text::unix_millis();
    }
    HostView view = view_of(*host);
    TRY(edit.save());
    return view;
}

// The result tells whether anything was stored: the same system again returns false without
// opening an edit or saving. Unlike the other host edits, a change here leaves updated_at alone.
Result<bool> vault_host_set_os(Vault& vault, const Uuid& host_id, const model::HostOs& os) {
    const Host* found = find_by_id(vault.data.hosts, host_id);
    if (!found) return not_found("host");
    if (found->os == os) return false;
    VaultEdit edit(vault);
    // No null check is needed, as the id was found above and nothing has removed the host since.
    find_by_id(edit.data().hosts, host_id)->os = os;
    TRY(edit.save());
    return true;
}

// False means the host takes its credentials from an identity and was left as it is. An inline
// host gives true even if it already had this key, and its timestamp moves.
Result<bool> vault_host_assign_key(Vault& vault, const Uuid& host_id, const Uuid& key_id) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    if (!find_by_id(data.keys, key_id)) return not_found("key");
    Host* host = find_by_id(data.hosts, host_id);
    if (!host) return not_found("host");
    bool changed = false;
    if (auto* own = std::get_if<HostAuthInline>(&host->auth)) {
        own->key_id = key_id;
        host->updated_at = text::unix_millis();
        changed = true;
    }
    TRY(edit.save());
    return changed;
}

namespace {

// The credentials that other hosts or an identity must match exactly.
const HostAuthInline* movable_credentials(const Host& host) {
    const auto* own = std::get_if<HostAuthInline>(&host.auth);
    if (!own || (!own->password && !own->key_id)) return nullptr;
    return own;
}

// An absent password or key matches only another absent one, so no password and an empty password
// count as different.
bool same_credentials(const HostAuthInline& a, const std::string& username,
                      const std::optional<std::string>& password, const std::optional<Uuid>& key_id) {
    return a.username == username && a.password == password && a.key_id == key_id;
}

// Lists the other inline hosts with the same credentials, leaving out the host itself, and the
// first identity in stored order that matches. Take A and B with root and one password, and C with
// root and another: asking for A lists B only.
SharedCredentialsResult shared_credentials_of(const model::VaultData& data, const Host& host) {
    SharedCredentialsResult result;
    const HostAuthInline* own = movable_credentials(host);
    if (!own) return result;
    for (const auto& other : data.hosts) {
        if (other.id == host.id) continue;
        const auto* theirs = std::get_if<HostAuthInline>(&other.auth);
        if (theirs && same_credentials(*theirs, own->username, own->password, own->key_id))
            result.hosts.push_back(other.id);
    }
    for (const auto& identity : data.identities) {
        if (same_credentials(*own, identity.username, identity.password, identity.key_id)) {
            result.identity = identity.id;
            break;
        }
    }
    return result;
}

}  // namespace

// A host with nothing to share gives an empty result, not an error; only an unknown id fails.
Result<SharedCredentialsResult> vault_host_shared_credentials(const Vault& vault, const Uuid& host_id) {
    const Host* host = find_by_id(vault.data.hosts, host_id);
    if (!host) return not_found("host");
    return shared_credentials_of(vault.data, *host);
}

// Moves a host's inline credentials into an identity and points that host, and each other host
// with equal credentials, at it. If A and B hold the same username, password and key and C
// differs, gathering A switches A and B and leaves C inline.
Result<IdentityView> vault_host_gather_credentials(Vault& vault, const Uuid& host_id,
                                                   std::string_view label) {
    const Host* found = find_by_id(vault.data.hosts, host_id);
    if (!found) return not_found("host");
    // Worked out while the hosts still hold their inline credentials, since the match compares
    // those and the loop below replaces them.
    SharedCredentialsResult shared = shared_credentials_of(vault.data, *found);

    VaultEdit edit(vault);
    auto& data = edit.data();
    Host* host = find_by_id(data.hosts, host_id);
    // `own` points into the auth that the loop below overwrites, so its last use must stay before
    // that loop.
    const auto* own = std::get_if<HostAuthInline>(&host->auth);
    if (!own)
        return std::unexpected(Error::invalid("the host already takes its credentials from an identity"));
    if (!own->password && !own->key_id)
        return std::unexpected(Error::invalid("the host has no password or key to move"));
    const std::int64_t now = text::unix_millis();

    Uuid identity_id;
    if (shared.identity) {
        // A matching identity is reused unchanged and `label` is ignored, which avoids a second
        // identity with the same credentials.
        identity_id = *shared.identity;
    } else {
        model::Identity identity{
            model::uuid_new_v4(), trimmed(label), own->username, own->password, own->key_id, now, now};
        identity_id = identity.id;
        data.identities.push_back(std::move(identity));
    }
    auto moves = [&](const Host& h) {
        // The shared list leaves out the host itself, hence the separate test for its id.
        return h.id == host_id || std::ranges::find(shared.hosts, h.id) != shared.hosts.end();
    };
    for (auto& h : data.hosts) {
        if (!moves(h)) continue;
        h.auth = HostAuthIdentity{identity_id};
        h.updated_at = now;
    }
    IdentityView view = view_of(*find_by_id(data.identities, identity_id));
    TRY(edit.save());
    return view;
}

// A host on an identity keeps that identity's username: nothing is changed, yet the save still
// runs and its result is returned.
Result<void> vault_remember_username(Vault& vault, const Uuid& host_id, std::string_view username) {
    TRY(username_check(username));
    VaultEdit edit(vault);
    Host* host = find_by_id(edit.data().hosts, host_id);
    if (!host) return not_found("host");
    if (auto* own = std::get_if<HostAuthInline>(&host->auth)) {
        own->username = std::string(username);
        host->updated_at = text::unix_millis();
    }
    return edit.save();
}

// Writes the password where vault_connect_credentials will read it. For a host on an identity that
// is the identity record, so the new password applies to every host naming it, and only the
// identity's timestamp moves.
Result<void> vault_remember_password(Vault& vault, const Uuid& host_id, std::string_view password) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    Host* host = find_by_id(data.hosts, host_id);
    if (!host) return not_found("host");
    const std::int64_t now = text::unix_millis();
    if (const auto* by_identity = std::get_if<HostAuthIdentity>(&host->auth)) {
        model::Identity* identity = find_by_id(data.identities, by_identity->identity_id);
        if (!identity) return not_found("identity");
        identity->password = std::string(password);
        identity->updated_at = now;
    } else {
        std::get<HostAuthInline>(host->auth).password = std::string(password);
        host->updated_at = now;
    }
    return edit.save();
}

Result<void> vault_remember_passphrase(Vault& vault, const Uuid& key_id, std::string_view passphrase) {
    VaultEdit edit(vault);
    model::SshKey* key = find_by_id(edit.data().keys, key_id);
    if (!key) return not_found("key");
    // Only a passphrase that opens the key is kept; the decoded key is dropped.
    TRY(keys::private_key_decode(key->private_key, passphrase));
    // Reached only after a successful decode, so a wrong passphrase leaves the stored one in
    // place.
    key->passphrase = std::string(passphrase);
    key->updated_at = text::unix_millis();
    return edit.save();
}

}  // namespace kelvo::vault
