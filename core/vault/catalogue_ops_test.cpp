/*
 * Runs the catalogue operations on a vault from VaultFixture and checks the returned results
 * together with vault.data. Many tests finish by comparing on_disk() with vault.data, which would
 * reveal a change that reached only one of them. The fixture's helpers build groups, hosts and
 * keys through the real operations, so their records have passed the same checks. Where a test
 * must know whether a record was touched, it first sets updated_at to 5, far below any current
 * time in milliseconds, and looks at the value afterwards.
 */
#include "core/vault/catalogue_ops.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/vault/host_ops.h"
#include "core/vault/testing/temp_vault.h"
#include "tests/text_file.h"

namespace kelvo::vault {
namespace {

namespace fs = std::filesystem;
using test::host_input;
using test::inline_auth;

using kelvo::testing::read_text_file;

class Catalogue : public test::VaultFixture {
  protected:
    // ASSERT macros work only in functions returning void, so the helpers that return a record use
    // EXPECT and fall back to a default value when the save fails.
    model::Group group(std::string name, std::optional<Uuid> parent = std::nullopt) {
        auto saved = vault_group_save(vault, GroupInput{std::nullopt, std::move(name), parent});
        EXPECT_TRUE(saved.has_value());
        return saved ? *saved : model::Group{};
    }
    Uuid host_in(std::optional<Uuid> group_id) {
        HostInput input = host_input("h.example");
        input.group_id = group_id;
        auto saved = vault_host_save(vault, input);
        EXPECT_TRUE(saved.has_value());
        return saved ? saved->id : Uuid{};
    }
    Uuid key(std::string label, std::string fingerprint) {
        model::SshKey k;
        k.id = model::uuid_new_v4();
        k.label = std::move(label);
        k.fingerprint = std::move(fingerprint);
        k.private_key = "PRIVATE";
        // Passes a copy, so `k` and its id are still intact for the return below.
        auto added = vault_key_add(vault, k);
        EXPECT_TRUE(added.has_value());
        return k.id;
    }
    // The pointer leads into vault.data.groups and is good only until that vector changes, so
    // tests look the group up again after each operation. Null means the group is gone.
    const model::Group* find_group(const Uuid& id) {
        for (const auto& g : vault.data.groups)
            if (g.id == id) return &g;
        return nullptr;
    }
    // The raw bytes of the vault file, for telling whether an operation rewrote it.
    std::string file() { return read_text_file(dir() / "vault.bin"); }
};

// `name` labels the failing case, since many table rows pass through these same two lines.
void expect_error(const Error& error, ErrorKind kind, std::string_view text, std::string_view name) {
    EXPECT_EQ(error.kind(), kind) << name << ": " << error_debug(error);
    EXPECT_EQ(error.text(), text) << name;
}

TEST_F(Catalogue, GroupSaveChecksInOrder) {
    // Builds top > middle > leaf with `other` standing apart, so both a forbidden and an allowed
    // new parent are at hand for `top`.
    const model::Group top = group("top");
    const model::Group middle = group("middle", top.id);
    const model::Group leaf = group("leaf", middle.id);
    const model::Group other = group("other");
    const Uuid missing = model::uuid_new_v4();
    struct Case {
        const char* name;
        GroupInput input;
        ErrorKind kind;
        const char* text;
    };
    // Some rows break two rules at once to fix the order of the checks: the blank name comes with
    // an unknown parent and must still be reported as a blank name. The unknown group is tried
    // with a valid parent and with none, so that its own lookup is what fails.
    const Case cases[] = {
        {"blank name before parent",
         {std::nullopt, " \u2003 ", missing},
         ErrorKind::Invalid,
         "the group name is required"},
        {"unknown parent", {std::nullopt, "g", missing}, ErrorKind::NotFound, "group"},
        {"own parent", {top.id, "top", top.id}, ErrorKind::Invalid, "a group cannot be placed inside itself"},
        {"under a descendant",
         {top.id, "top", leaf.id},
         ErrorKind::Invalid,
         "a group cannot be placed inside itself"},
        {"unknown group", {missing, "g", other.id}, ErrorKind::NotFound, "group"},
        {"unknown group at the top", {missing, "g", std::nullopt}, ErrorKind::NotFound, "group"},
    };
    const model::VaultData before = vault.data;
    for (const Case& c : cases) {
        auto saved = vault_group_save(vault, c.input);
        ASSERT_FALSE(saved.has_value()) << c.name;
        expect_error(saved.error(), c.kind, c.text, c.name);
        // A refused save must leave the data exactly as it was, times included.
        EXPECT_EQ(vault.data, before) << c.name;
    }

    // Allowed, because the chain from `other` ends at once without meeting `top`. The name is
    // trimmed on the way.
    auto moved = vault_group_save(vault, GroupInput{top.id, " Top ", other.id});
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->name, "Top");
    EXPECT_EQ(moved->parent_id, other.id);
    EXPECT_EQ(moved->created_at, top.created_at);
    // Leaving the parent out is a request to move to the top level, not to keep the present
    // parent.
    auto to_top = vault_group_save(vault, GroupInput{top.id, "Top", std::nullopt});
    ASSERT_TRUE(to_top.has_value());
    EXPECT_EQ(to_top->parent_id, std::nullopt);
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(Catalogue, ACycleInStoredLinksEndsTheWalk) {
    const model::Group a = group("a");
    const model::Group b = group("b", a.id);
    const model::Group c = group("c");
    // Links written by other code may loop; the walk from b must still end.
    vault.data.groups[0].parent_id = b.id;
    // The walk looks for c and goes b, a, b, a: one step more than the three groups, then it gives
    // up and the save is accepted.
    auto saved = vault_group_save(vault, GroupInput{c.id, "c", b.id});
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->parent_id, b.id);
    // Here the walk looks for a and meets it in the second step, so the loop does not hide a real
    // descendant.
    auto inside = vault_group_save(vault, GroupInput{a.id, "a", b.id});
    ASSERT_FALSE(inside.has_value());
    EXPECT_EQ(inside.error().text(), "a group cannot be placed inside itself");
}

TEST_F(Catalogue, DeletingAGroupMovesItsContentsUpOneLevel) {
    const model::Group top = group("top");
    const model::Group middle = group("middle", top.id);
    const model::Group child = group("child", middle.id);
    const Uuid in_middle = host_in(middle.id);
    const Uuid in_top = host_in(top.id);
    // Marks every record as old, so that a changed time proves the delete touched it and a 5
    // proves it did not.
    for (auto& h : vault.data.hosts) h.updated_at = 5;
    for (auto& g : vault.data.groups) g.updated_at = 5;

    ASSERT_TRUE(vault_group_delete(vault, middle.id).has_value());
    EXPECT_EQ(find_group(middle.id), nullptr);
    // The child skips the removed level: middle was its parent, and middle's own parent was top.
    EXPECT_EQ(find_group(child.id)->parent_id, top.id);
    EXPECT_NE(find_group(child.id)->updated_at, 5);
    EXPECT_EQ(find_group(top.id)->updated_at, 5) << "the parent itself is untouched";
    for (const auto& h : vault.data.hosts) {
        if (h.id == in_middle) {
            EXPECT_EQ(h.group_id, top.id);
            EXPECT_NE(h.updated_at, 5);
        }
        if (h.id == in_top) {
            EXPECT_EQ(h.updated_at, 5) << "untouched";
        }
    }

    // After the first delete the child and both hosts sit directly under top, so this one leaves
    // all of them without a group.
    ASSERT_TRUE(vault_group_delete(vault, top.id).has_value());
    EXPECT_EQ(find_group(child.id)->parent_id, std::nullopt);
    for (const auto& h : vault.data.hosts) EXPECT_EQ(h.group_id, std::nullopt);
    // The group is already gone, so a second delete reports it as not found.
    EXPECT_EQ(vault_group_delete(vault, top.id).error().text(), "group");
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(Catalogue, IdentitySaveAndPasswordChanges) {
    const Uuid missing = model::uuid_new_v4();
    // The key id is unknown as well, which shows that the username is checked before any lookup.
    auto blank = vault_identity_save(vault, IdentityInput{std::nullopt, "", " \t", SecretKeep{}, missing});
    ASSERT_FALSE(blank.has_value());
    expect_error(blank.error(), ErrorKind::Invalid, "the username is required", "blank user name");
    // The length is given because a plain C string would stop at the NUL: 6 letters, the NUL and 4
    // letters make 11.
    auto control = vault_identity_save(
        vault, IdentityInput{std::nullopt, "", std::string("deploy\0root", 11), SecretKeep{}, std::nullopt});
    ASSERT_FALSE(control.has_value());
    expect_error(control.error(), ErrorKind::Invalid, "the username must not contain control characters",
                 "NUL in user name");
    // Both ids are unknown, and the error must name the key.
    auto no_key = vault_identity_save(vault, IdentityInput{missing, "", "u", SecretKeep{}, missing});
    ASSERT_FALSE(no_key.has_value());
    expect_error(no_key.error(), ErrorKind::NotFound, "key", "key before identity");
    auto no_identity =
        vault_identity_save(vault, IdentityInput{missing, "", "u", SecretKeep{}, std::nullopt});
    ASSERT_FALSE(no_identity.has_value());
    expect_error(no_identity.error(), ErrorKind::NotFound, "identity", "unknown identity");
    // None of the refused saves may leave a half-made identity behind.
    EXPECT_TRUE(vault.data.identities.empty());

    auto kept_new =
        vault_identity_save(vault, IdentityInput{std::nullopt, "", "u", SecretKeep{}, std::nullopt});
    ASSERT_TRUE(kept_new.has_value());
    EXPECT_FALSE(kept_new->has_password) << "keep on a new identity gives none";
    EXPECT_EQ(kept_new->label, "") << "blank labels are allowed";

    // Label and username lose their outer blanks, while the password keeps them, since they may be
    // part of it.
    auto made = vault_identity_save(
        vault, IdentityInput{std::nullopt, " ops ", " deploy ", SecretSet{" pw "}, std::nullopt});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->label, "ops");
    EXPECT_EQ(made->username, "deploy");
    EXPECT_EQ(vault.data.identities.back().password, " pw ");

    struct Step {
        SecretInput password;
        std::optional<std::string> expected;
    };
    // The steps run in turn on one identity, each starting from what the last one left: keep holds
    // " pw ", an empty set removes it, "b" sets a new one and clear removes that.
    const Step steps[] = {{SecretKeep{}, " pw "},
                          {SecretSet{""}, std::nullopt},
                          {SecretSet{"b"}, "b"},
                          {SecretClear{}, std::nullopt}};
    for (const Step& step : steps) {
        auto edited =
            vault_identity_save(vault, IdentityInput{made->id, "ops", "deploy", step.password, std::nullopt});
        ASSERT_TRUE(edited.has_value());
        EXPECT_EQ(vault.data.identities.back().password, step.expected);
        // Edits must not reset the creation time.
        EXPECT_EQ(edited->created_at, made->created_at);
    }
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(Catalogue, InUseRefusals) {
    const Uuid k = key("k", "SHA256:k");
    auto identity =
        vault_identity_save(vault, IdentityInput{std::nullopt, "", "u", SecretKeep{}, std::nullopt});
    ASSERT_TRUE(identity.has_value());
    // Two hosts sign in through the identity, so the count in the message can be told from a plain
    // yes or no.
    for (int i = 0; i < 2; ++i) {
        HostInput via = host_input("h");
        via.auth = HostAuthInputIdentity{identity->id};
        ASSERT_TRUE(vault_host_save(vault, via).has_value());
    }
    HostInput own = host_input("k");
    // This host holds the key itself, which is the kind of use the key's host count covers.
    own.auth = inline_auth("u", SecretKeep{}, k);
    auto keyed = vault_host_save(vault, own);
    ASSERT_TRUE(keyed.has_value());
    const model::VaultData before = vault.data;

    auto used = vault_identity_delete(vault, identity->id);
    ASSERT_FALSE(used.has_value());
    expect_error(used.error(), ErrorKind::InUse, "the identity is used by 2 host(s)", "identity");
    // The identity has no key yet, so only the host with its own key is counted.
    auto key_used = vault_key_delete(vault, k);
    ASSERT_FALSE(key_used.has_value());
    expect_error(key_used.error(), ErrorKind::InUse, "the key is used by 1 host(s) and 0 identity(ies)",
                 "key");
    EXPECT_EQ(vault.data, before);

    // The identity's hosts reach the key through it and count as the identity.
    ASSERT_TRUE(
        vault_identity_save(vault, IdentityInput{identity->id, "", "u", SecretKeep{}, k}).has_value());
    // Removes the one direct use of the key. Two hosts still reach it through the identity, yet
    // the message must say 0 hosts and 1 identity.
    ASSERT_TRUE(vault_host_delete(vault, keyed->id).has_value());
    auto via_identity = vault_key_delete(vault, k);
    ASSERT_FALSE(via_identity.has_value());
    EXPECT_EQ(via_identity.error().text(), "the key is used by 0 host(s) and 1 identity(ies)");

    // Unknown ids give not found, with the record's kind as the text.
    EXPECT_EQ(vault_identity_delete(vault, model::uuid_new_v4()).error().text(), "identity");
    EXPECT_EQ(vault_key_delete(vault, model::uuid_new_v4()).error().text(), "key");
}

TEST_F(Catalogue, UnusedRecordsAreDeleted) {
    const Uuid k = key("k", "SHA256:k");
    auto identity =
        vault_identity_save(vault, IdentityInput{std::nullopt, "", "u", SecretKeep{}, std::nullopt});
    ASSERT_TRUE(identity.has_value());
    // Neither record refers to the other and no host uses them, so both deletes go through.
    ASSERT_TRUE(vault_identity_delete(vault, identity->id).has_value());
    ASSERT_TRUE(vault_key_delete(vault, k).has_value());
    EXPECT_TRUE(vault.data.identities.empty());
    EXPECT_TRUE(vault.data.keys.empty());
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(Catalogue, Keys) {
    const Uuid first = key("first", "SHA256:same");
    model::SshKey twin;
    twin.id = model::uuid_new_v4();
    twin.label = "another label";
    // Id and label differ from the stored key's, so the fingerprint alone causes the refusal. The
    // error must carry "first", not the label of the rejected key.
    twin.fingerprint = "SHA256:same";
    auto exists = vault_key_add(vault, twin);
    ASSERT_FALSE(exists.has_value());
    expect_error(exists.error(), ErrorKind::KeyExists, "first", "same fingerprint");
    EXPECT_EQ(vault.data.keys.size(), 1u);

    vault.data.keys[0].updated_at = 5;
    // U+00A0 is a no-break space; the label ends up empty only if trimming covers more than ASCII
    // blanks.
    auto renamed = vault_key_rename(vault, first, " \u00A0 ");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->label, "") << "a blank label becomes empty";
    EXPECT_NE(renamed->updated_at, 5);

    vault.data.keys[0].updated_at = 5;
    // Passes the flag's present value, so nothing but the time can change.
    auto synced = vault_key_set_sync(vault, first, vault.data.keys[0].sync);
    ASSERT_TRUE(synced.has_value());
    EXPECT_NE(synced->updated_at, 5) << "the time moves even when the flag stays";
    EXPECT_EQ(vault_key_rename(vault, model::uuid_new_v4(), "x").error().text(), "key");
    EXPECT_EQ(vault_key_set_sync(vault, model::uuid_new_v4(), true).error().text(), "key");
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(Catalogue, SnippetSave) {
    const Uuid missing = model::uuid_new_v4();
    struct Case {
        const char* name;
        SnippetInput input;
        ErrorKind kind;
        const char* text;
    };
    // The first row has a blank script too, which fixes the name as the earlier check. The second
    // mixes CR, LF and tab to show that line ends alone do not make a script.
    const Case cases[] = {
        {"blank name before script",
         {std::nullopt, "  ", "", " ", ""},
         ErrorKind::Invalid,
         "the snippet name is required"},
        {"blank script",
         {std::nullopt, "s", "", " \r\n\t\n ", ""},
         ErrorKind::Invalid,
         "the snippet script is empty"},
        {"unknown snippet", {missing, "s", "", "ls", ""}, ErrorKind::NotFound, "snippet"},
    };
    for (const Case& c : cases) {
        auto saved = vault_snippet_save(vault, c.input);
        ASSERT_FALSE(saved.has_value()) << c.name;
        expect_error(saved.error(), c.kind, c.text, c.name);
    }
    // No refused save added a snippet.
    EXPECT_TRUE(vault.data.snippets.empty());

    // Name, description and package are trimmed, but the script keeps the blanks at both ends and
    // has only its line ends changed: CR LF and the lone CR each become one LF.
    auto saved =
        vault_snippet_save(vault, SnippetInput{std::nullopt, " s ", " d ", "  a\r\nb\rc\n  ", " pkg "});
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->name, "s");
    EXPECT_EQ(saved->description, "d");
    EXPECT_EQ(saved->package, "pkg");
    EXPECT_EQ(saved->script, "  a\nb\nc\n  ");
    EXPECT_EQ(saved->created_at, saved->updated_at);

    // The targets are set between the two saves, and SnippetInput has no field for them, so the
    // edit has to preserve what is stored.
    const Uuid h = host_in(std::nullopt);
    ASSERT_TRUE(vault_snippet_set_targets(vault, saved->id, {h}).has_value());
    auto edited = vault_snippet_save(vault, SnippetInput{saved->id, "t", "", "pwd", ""});
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->targets, (model::Uuids{h})) << "targets stay";
    EXPECT_EQ(edited->created_at, saved->created_at);
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(Catalogue, SnippetTargetsAndDelete) {
    auto snippet = vault_snippet_save(vault, SnippetInput{std::nullopt, "s", "", "ls", ""});
    ASSERT_TRUE(snippet.has_value());
    const Uuid a = host_in(std::nullopt);
    const Uuid b = host_in(std::nullopt);
    const Uuid gone = model::uuid_new_v4();

    // `gone` belongs to no host and b appears twice, so {b, a} remains, in the order of first
    // appearance.
    auto set = vault_snippet_set_targets(vault, snippet->id, {b, gone, a, b});
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->targets, (model::Uuids{b, a}));
    // An equal list must leave the 5 in place, while the same hosts in another order must replace
    // it.
    vault.data.snippets[0].updated_at = 5;
    auto same = vault_snippet_set_targets(vault, snippet->id, {b, a});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->updated_at, 5);
    auto reordered = vault_snippet_set_targets(vault, snippet->id, {a, b});
    ASSERT_TRUE(reordered.has_value());
    EXPECT_NE(reordered->updated_at, 5);
    // The host is known here, so the error can only come from the snippet lookup.
    EXPECT_EQ(vault_snippet_set_targets(vault, gone, {a}).error().text(), "snippet");

    HostInput starts = host_input("s");
    starts.startup_snippet_id = snippet->id;
    auto host = vault_host_save(vault, starts);
    ASSERT_TRUE(host.has_value());
    // The host just saved is the last in the list; the mark shows whether the delete below touches
    // it.
    vault.data.hosts.back().updated_at = 5;
    ASSERT_TRUE(vault_snippet_delete(vault, snippet->id).has_value());
    EXPECT_EQ(vault.data.hosts.back().startup_snippet_id, std::nullopt);
    EXPECT_NE(vault.data.hosts.back().updated_at, 5);
    // The first host was never edited and never used the snippet, so its two times are still
    // equal.
    EXPECT_EQ(vault.data.hosts.front().updated_at, vault.data.hosts.front().created_at)
        << "other hosts untouched";
    EXPECT_EQ(vault_snippet_delete(vault, snippet->id).error().text(), "snippet");
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(Catalogue, SettingsAreComparedAsJsonValues) {
    // A text that fails to parse is recorded as a test failure and gives a default value, so the
    // caller can carry on.
    auto parse = [](std::string_view text) {
        auto value = json::parse_value(text);
        EXPECT_TRUE(value.has_value());
        return value ? *value : json::Value();
    };
    ASSERT_TRUE(vault_settings_save(vault, parse(R"({"b":1,"a":[true,"x"]})")).has_value());
    EXPECT_EQ(on_disk(), vault.data);
    struct Case {
        const char* json;
        bool writes;
    };
    // The rows run in order and each is compared with what the previous one stored. Key order
    // alone writes nothing; 1.0 differs from 1; the third row writes because 1.0 is stored by
    // then; array order counts; null replaces the whole object.
    const Case cases[] = {
        {R"({"a":[true,"x"],"b":1})", false},
        {R"({"a":[true,"x"],"b":1.0})", true},
        {R"({"a":[true,"x"],"b":1})", true},
        {R"({"a":["x",true],"b":1})", true},
        {"null", true},
    };
    for (const Case& c : cases) {
        const std::string old_file = file();
        ASSERT_TRUE(vault_settings_save(vault, parse(c.json)).has_value()) << c.json;
        // Compares the file's bytes before and after, as vault.data alone could not show that a
        // write was skipped.
        EXPECT_EQ(file() != old_file, c.writes) << c.json;
        EXPECT_EQ(vault.data.settings, parse(c.json));
    }
}

TEST_F(Catalogue, EveryWritingOperationRollsBackAFailedWrite) {
    const model::Group g = group("g");
    const Uuid k = key("k", "SHA256:k");
    auto snippet = vault_snippet_save(vault, SnippetInput{std::nullopt, "s", "", "ls", ""});
    auto identity =
        vault_identity_save(vault, IdentityInput{std::nullopt, "", "u", SecretKeep{}, std::nullopt});
    ASSERT_TRUE(snippet && identity);
    // Taken after the setup and just before writes start to fail, so it is the state each
    // operation must return to.
    const model::VaultData before = vault.data;
    break_writes();
    model::SshKey fresh;
    // A fingerprint not yet stored lets the key pass the duplicate check, so the failure comes
    // from the write.
    fresh.fingerprint = "SHA256:fresh";
    // The operations share one vault and rely on the rollback between them. The identity save
    // assigns key k, for example; if that stayed, the key delete would be refused as in use and
    // never reach the write.
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"group save",
         [&] {
             return vault_group_save(vault, {std::nullopt, "n", g.id}).has_value();
         }},
        {"group delete", [&] { return vault_group_delete(vault, g.id).has_value(); }},
        {"identity save",
         [&] {
             return vault_identity_save(vault, {identity->id, "", "v", SecretClear{}, k}).has_value();
         }},
        {"identity delete", [&] { return vault_identity_delete(vault, identity->id).has_value(); }},
        {"key add", [&] { return vault_key_add(vault, fresh).has_value(); }},
        {"key rename", [&] { return vault_key_rename(vault, k, "x").has_value(); }},
        {"key sync", [&] { return vault_key_set_sync(vault, k, true).has_value(); }},
        {"key delete", [&] { return vault_key_delete(vault, k).has_value(); }},
        {"snippet save",
         [&] {
             return vault_snippet_save(vault, {snippet->id, "n", "", "x", ""}).has_value();
         }},
        {"snippet delete", [&] { return vault_snippet_delete(vault, snippet->id).has_value(); }},
        {"settings", [&] { return vault_settings_save(vault, json::Value(true)).has_value(); }},
    };
    for (const auto& [name, run] : operations) {
        EXPECT_FALSE(run()) << name;
        // Checked after each operation, so a missing rollback is reported under the name of the
        // one that caused it.
        EXPECT_EQ(vault.data, before) << name;
    }
}

}  // namespace
}  // namespace kelvo::vault
