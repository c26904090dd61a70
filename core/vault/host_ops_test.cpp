/*
 * Runs the host operations on a temporary vault and compares the returned value or error, the
 * document in memory and the bytes of vault.bin. The fixture's helpers create groups, identities,
 * keys and hosts through the ordinary save operations, and tests then set fields such as
 * created_at or os directly where they need a recognisable value. Failure tests copy vault.data
 * beforehand and expect an equal document afterwards; break_writes makes writing fail until
 * mend_writes. A direct edit reaches the file only with the next successful write, so one has to
 * come between such an edit and a comparison with on_disk().
 */
#include "core/vault/host_ops.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "core/vault/catalogue_ops.h"
#include "core/vault/testing/temp_vault.h"
#include "tests/text_file.h"

namespace kelvo::vault {
namespace {

namespace fs = std::filesystem;
using test::host_input;
using test::inline_auth;

using kelvo::testing::read_text_file;

// Builds a key record whose key texts are placeholders derived from the fingerprint, which is
// enough for tests that only refer to the key by id. A test that has to decode the private key
// must replace private_key with real key text first.
model::SshKey stored_key(std::string label, std::string fingerprint) {
    model::SshKey key;
    key.id = model::uuid_new_v4();
    key.label = std::move(label);
    key.algorithm = "ssh-ed25519";
    key.private_key = "PRIVATE-" + fingerprint;
    key.public_key = "ssh-ed25519 AAAA" + fingerprint;
    // Moved from last, because the two lines above still read the fingerprint.
    key.fingerprint = std::move(fingerprint);
    return key;
}

// The helpers that create records report a failure with EXPECT and return an empty Uuid, since the
// ASSERT macros only work in functions returning void. A test therefore runs on after a failed
// setup, and the first failure reported is the one to look at.
class HostOps : public test::VaultFixture {
  protected:
    // Saves through vault_host_save, so the input passes the same checks as in production and the
    // file is rewritten. With input.id set it edits that host instead of adding one.
    Uuid save_host(HostInput input) {
        auto view = vault_host_save(vault, input);
        EXPECT_TRUE(view.has_value()) << (view ? "" : error_debug(view.error()));
        return view ? view->id : Uuid{};
    }
    Uuid add_group(std::string name, std::optional<Uuid> parent = std::nullopt) {
        // The absent id asks for a new group; the same holds for the identity below.
        auto group = vault_group_save(vault, GroupInput{std::nullopt, std::move(name), parent});
        EXPECT_TRUE(group.has_value());
        return group ? group->id : Uuid{};
    }
    Uuid add_identity(std::string username, SecretInput password = SecretKeep{},
                      std::optional<Uuid> key_id = std::nullopt) {
        auto identity = vault_identity_save(
            vault, IdentityInput{std::nullopt, "", std::move(username), password, key_id});
        EXPECT_TRUE(identity.has_value());
        return identity ? identity->id : Uuid{};
    }
    Uuid add_key(std::string label, std::string fingerprint) {
        auto key = vault_key_add(vault, stored_key(std::move(label), std::move(fingerprint)));
        EXPECT_TRUE(key.has_value());
        return key ? key->id : Uuid{};
    }
    // Returns a reference into vault.data, so tests can read a host or change it behind the
    // operations' back. Look the host up again after an operation that adds, removes or replaces
    // hosts, because the old reference may no longer be valid.
    model::Host& host(const Uuid& id) {
        for (auto& h : vault.data.hosts)
            if (h.id == id) return h;
        // Static so that the returned reference outlives the call when the id is unknown. The
        // failure is recorded but the test goes on with this empty host.
        static model::Host none;
        ADD_FAILURE() << "no such host";
        return none;
    }
    // The raw bytes of vault.bin. They differ after a rewrite even when the document is equal,
    // which is what lets a test tell "written again" from "not written".
    std::string file() { return read_text_file(dir() / "vault.bin"); }
};

// Compares kind and exact text. For NotFound the text is just the noun of what was missing, such
// as "group" or "host", so it also shows which lookup failed first.
void expect_error(const Error& error, ErrorKind kind, std::string_view text, std::string_view name) {
    EXPECT_EQ(error.kind(), kind) << name << ": " << error_debug(error);
    EXPECT_EQ(error.text(), text) << name;
}

// Each case starts from a valid input and breaks one or two things. Where two are broken, the
// expected text pins down which check runs first: the address, then the port and forward rules,
// then the referenced records, with the group and the snippet before the host itself.
TEST_F(HostOps, SaveChecksInOrderAndTouchesNothingOnFailure) {
    const Uuid group = add_group("prod");
    const Uuid missing = model::uuid_new_v4();
    struct Case {
        const char* name;
        std::function<void(HostInput&)> change;
        ErrorKind kind;
        const char* text;
    };
    // White space is tested before control characters: a tab inside the address is reported as a
    // space, while NUL, escape and C1 characters get the other message. The strings with a NUL are
    // built with an explicit length, 14 being 8 characters, the NUL and 5 more; without it
    // std::string would stop at the NUL and the address would be a valid one.
    const Case cases[] = {
        {"blank address", [](HostInput& in) { in.address = " \t\u3000"; }, ErrorKind::Invalid,
         "the host address is required"},
        {"address before port",
         [](HostInput& in) {
             // Both fields are bad, and the address message is the one expected.
             in.address = "";
             in.port = 0;
         },
         ErrorKind::Invalid, "the host address is required"},
        {"tab inside", [](HostInput& in) { in.address = "10.0.\t0.5"; }, ErrorKind::Invalid,
         "the host address must not contain spaces"},
        {"no-break space inside", [](HostInput& in) { in.address = "10.0\u00A0.0.5"; }, ErrorKind::Invalid,
         "the host address must not contain spaces"},
        {"port 0", [](HostInput& in) { in.port = 0; }, ErrorKind::Invalid,
         "the port must be between 1 and 65535"},
        // A NUL would connect to "10.0.0.5" while the page shows the whole text.
        {"NUL in address", [](HostInput& in) { in.address = std::string("10.0.0.5\0.evil", 14); },
         ErrorKind::Invalid, "the host address must not contain control characters"},
        {"escape in address", [](HostInput& in) { in.address = "web\x1b[2J"; }, ErrorKind::Invalid,
         "the host address must not contain control characters"},
        {"C1 control in address", [](HostInput& in) { in.address = "web\u009b1"; }, ErrorKind::Invalid,
         "the host address must not contain control characters"},
        {"NUL in user name", [](HostInput& in) { in.auth = inline_auth(std::string("root\0x", 6)); },
         ErrorKind::Invalid, "the username must not contain control characters"},
        {"DEL in user name", [](HostInput& in) { in.auth = inline_auth("ro\x7fot"); }, ErrorKind::Invalid,
         "the username must not contain control characters"},
        {"bad rule before references",
         [&](HostInput& in) {
             // The group does not exist either, but the forward rule with local port 0 is
             // reported, so the rules are converted before a reference is looked up.
             in.group_id = missing;
             in.forwards = PortForwardInputs{{std::nullopt, "", 0, "db", 5432, false}};
         },
         ErrorKind::Invalid, "the port must be between 1 and 65535"},
        {"group before host",
         [&](HostInput& in) {
             // The same unknown id serves for both, so only the error text tells that the group
             // was looked up first.
             in.id = missing;
             in.group_id = missing;
         },
         ErrorKind::NotFound, "group"},
        {"snippet before host",
         [&](HostInput& in) {
             in.id = missing;
             in.startup_snippet_id = missing;
         },
         ErrorKind::NotFound, "snippet"},
        {"unknown host id",
         [&](HostInput& in) {
             // The group exists here, which leaves the unknown host as the only reason to fail.
             in.id = missing;
             in.group_id = group;
         },
         ErrorKind::NotFound, "host"},
        {"unknown identity", [&](HostInput& in) { in.auth = HostAuthInputIdentity{missing}; },
         ErrorKind::NotFound, "identity"},
        {"unknown key", [&](HostInput& in) { in.auth = inline_auth("root", SecretKeep{}, missing); },
         ErrorKind::NotFound, "key"},
    };
    // Taken after the group was added, so the copy holds the setup and a later difference can only
    // come from a rejected save.
    const model::VaultData before = vault.data;
    const std::string file_before = file();
    for (const Case& c : cases) {
        // A fresh input per case, so that one case's change does not leak into the next.
        HostInput input = host_input("10.0.0.5");
        c.change(input);
        auto saved = vault_host_save(vault, input);
        ASSERT_FALSE(saved.has_value()) << c.name;
        expect_error(saved.error(), c.kind, c.text, c.name);
        EXPECT_EQ(vault.data, before) << c.name;
    }
    // One comparison after the loop is enough: a write in an earlier round would still show in the
    // bytes.
    EXPECT_EQ(file(), file_before);
}

// The edited host sits between two others, so a rollback that put it back at the end, or disturbed
// its neighbours, would make the comparison fail.
TEST_F(HostOps, AFailedSaveLeavesEveryHostInItsPlace) {
    const Uuid first = save_host(host_input("a"));
    HostInput middle = host_input("b");
    middle.auth = inline_auth("root", SecretSet{"pw"});
    middle.forwards = PortForwardInputs{{std::nullopt, "db", 5432, "db", 5432, false}};
    const Uuid id = save_host(middle);
    save_host(host_input("c"));
    // Set in memory only; the file does not hold this system until the successful save at the end
    // of the test.
    host(id).os = model::HostOs{"debian", "linux", "Debian"};
    const model::VaultData before = vault.data;
    const std::string file_before = file();
    break_writes();

    // Each change here would lose something if it stuck: the new address drops the stored system,
    // the empty list removes the forward rule, and the new credentials replace the user name.
    HostInput edited = host_input("b.example", "admin");
    edited.id = id;
    edited.label = "edited";
    edited.forwards = PortForwardInputs{};
    EXPECT_FALSE(vault_host_save(vault, edited).has_value());
    EXPECT_EQ(vault.data, before) << "the edited host is put back, with its password, rules and system";
    EXPECT_FALSE(vault_host_save(vault, host_input("d")).has_value());
    EXPECT_EQ(vault.data, before) << "the added host is dropped";
    EXPECT_EQ(file(), file_before);

    // The host put back is the one the next save edits and writes.
    mend_writes();
    // Edits a different host this time, so the middle one has to come through a successful write
    // with its password, rule and system intact.
    edited.id = first;
    ASSERT_TRUE(vault_host_save(vault, edited).has_value());
    ASSERT_EQ(vault.data.hosts.size(), 3u);
    EXPECT_EQ(vault.data.hosts[0].label, "edited");
    EXPECT_EQ(vault.data.hosts[1], before.hosts[1]);
    EXPECT_EQ(vault.data.hosts[2], before.hosts[2]);
    // The write covers the whole document, so the system that was set directly on the middle host
    // is now in the file too.
    EXPECT_EQ(on_disk(), vault.data);
}

// Address, label, user name and tags are trimmed; the password is not, because white space can be
// part of it.
TEST_F(HostOps, SaveNormalisesANewHost) {
    HostInput input = host_input(" 10.0.0.5 ", "  admin ");
    input.label = "  web ";
    // After trimming, "Prod" equals "prod" without regard to case and is dropped, as is the empty
    // tag. The first spelling stays and the order is kept, giving "prod" and "db".
    input.tags = {" prod", "Prod", "", "db "};
    input.auth = inline_auth("  admin ", SecretSet{"  secret  "});
    auto view = vault_host_save(vault, input);
    ASSERT_TRUE(view.has_value());
    const model::Host& saved = host(view->id);
    EXPECT_EQ(saved.address, "10.0.0.5");
    EXPECT_EQ(saved.label, "web");
    EXPECT_EQ(saved.port, 22);
    EXPECT_EQ(saved.tags, (model::Texts{"prod", "db"}));
    const auto& auth = std::get<model::HostAuthInline>(saved.auth);
    EXPECT_EQ(auth.username, "admin");
    EXPECT_EQ(auth.password, "  secret  ");
    EXPECT_FALSE(saved.pinned);
    EXPECT_FALSE(saved.agent_forwarding);
    EXPECT_TRUE(saved.forwards.empty());
    // A new host takes one time for both fields, so equality here means it has not been edited
    // yet.
    EXPECT_EQ(saved.created_at, saved.updated_at);
    EXPECT_EQ(view->created_at, saved.created_at);
    EXPECT_TRUE(std::get<HostAuthViewInline>(view->auth).has_password);
    EXPECT_EQ(on_disk(), vault.data);
}

// A save is a replacement for some fields and a merge for others. An absent port or group falls
// back to the default, while absent forwards, absent agent forwarding and a kept password leave
// the stored value. The pin, the creation time and, for an unchanged address, the system are
// carried over from the stored host.
TEST_F(HostOps, SavingAnExistingHostReplacesItButKeepsWhatItOwns) {
    const Uuid group = add_group("prod");
    HostInput first = host_input("web.example");
    first.port = 2222;
    first.group_id = group;
    first.auth = inline_auth("root", SecretSet{"pw"});
    first.forwards = PortForwardInputs{{std::nullopt, "db", 5432, "db", 5432, true}};
    first.agent_forwarding = true;
    const Uuid id = save_host(first);
    ASSERT_TRUE(vault_host_pin(vault, id, true).has_value());
    host(id).os = model::HostOs{"debian", "linux", "Debian"};
    // A value the clock would not give, so finding 7 after the save proves that the time was
    // carried over.
    host(id).created_at = 7;
    const auto rules = host(id).forwards;

    // Names only the address and the default credentials, which leaves the other fields absent and
    // shows what absence means for each.
    HostInput again = host_input("web.example");
    again.id = id;
    auto view = vault_host_save(vault, again);
    ASSERT_TRUE(view.has_value());
    const model::Host& saved = host(id);
    EXPECT_EQ(vault.data.hosts.size(), 1u);
    EXPECT_EQ(saved.port, 22) << "an absent port is the default, not the stored one";
    EXPECT_EQ(saved.group_id, std::nullopt) << "an absent group takes the host out of its group";
    EXPECT_EQ(saved.forwards, rules) << "absent forwards keep the rules";
    EXPECT_TRUE(saved.agent_forwarding);
    EXPECT_TRUE(saved.pinned);
    EXPECT_EQ(saved.created_at, 7);
    EXPECT_EQ(std::get<model::HostAuthInline>(saved.auth).password, "pw") << "keep keeps the password";
    ASSERT_TRUE(saved.os.has_value()) << "same address keeps the system";

    // The second round gives the values explicitly. An empty list differs from an absent one, and
    // false differs from absent in the same way.
    again.forwards = PortForwardInputs{};
    again.address = "Web.example";
    again.auth = inline_auth("root", SecretSet{""});
    again.agent_forwarding = false;
    ASSERT_TRUE(vault_host_save(vault, again).has_value());
    EXPECT_TRUE(host(id).forwards.empty()) << "[] removes the rules";
    EXPECT_FALSE(host(id).os.has_value()) << "an address equal only without case is a change";
    EXPECT_FALSE(host(id).agent_forwarding);
    EXPECT_EQ(std::get<model::HostAuthInline>(host(id).auth).password, std::nullopt);
    EXPECT_EQ(on_disk(), vault.data);
}

// Crosses the three secret inputs with what the host held before: nothing, an inline password, or
// an identity.
TEST_F(HostOps, SecretInputOverTheStoredPassword) {
    // This identity has a password of its own, so the last case shows that "keep" does not copy it
    // into the host when the host leaves the identity.
    const Uuid identity = add_identity("shared", SecretSet{"ipw"});
    struct Case {
        const char* name;
        bool existing_with_password;
        bool existing_via_identity;
        SecretInput password;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"keep on a new host", false, false, SecretKeep{}, std::nullopt},
        {"set on a new host", false, false, SecretSet{"x"}, "x"},
        {"keep on a stored password", true, false, SecretKeep{}, "old"},
        {"clear", true, false, SecretClear{}, std::nullopt},
        {"set empty clears", true, false, SecretSet{""}, std::nullopt},
        {"set replaces", true, false, SecretSet{" new "}, " new "},
        {"keep after an identity", false, true, SecretKeep{}, std::nullopt},
    };
    // Hosts from earlier cases stay in the vault with the same address, which is allowed; the
    // results are found by id.
    for (const Case& c : cases) {
        HostInput input = host_input("h.example");
        // Without a prior state input.id stays absent and the save adds a host; otherwise it edits
        // the one just created.
        if (c.existing_with_password || c.existing_via_identity) {
            HostInput before = host_input("h.example");
            if (c.existing_with_password) before.auth = inline_auth("u", SecretSet{"old"});
            if (c.existing_via_identity) before.auth = HostAuthInputIdentity{identity};
            input.id = save_host(before);
        }
        input.auth = inline_auth("u", c.password);
        auto view = vault_host_save(vault, input);
        ASSERT_TRUE(view.has_value()) << c.name;
        EXPECT_EQ(std::get<model::HostAuthInline>(host(view->id).auth).password, c.expected) << c.name;
    }
}

TEST(ForwardsFromInput, RulesAreCheckedInOrder) {
    using Rules = PortForwardInputs;
    struct Case {
        const char* name;
        Rules rules;
        const char* error;
    };
    // Within a rule the destination is checked first, then both ports, then whether the local port
    // was already used. Rules are taken one after another: in the last case the second rule has
    // remote port 0 and also repeats 8080, and the range error is given; the third rule's
    // duplicate is not reached.
    const Case cases[] = {
        {"space in destination",
         {{std::nullopt, "", 8080, "db host", 80, false}},
         "the address must not contain spaces"},
        {"destination before port",
         {{std::nullopt, "", 0, "a b", 80, false}},
         "the address must not contain spaces"},
        {"local port 0", {{std::nullopt, "", 0, "db", 80, false}}, "the port must be between 1 and 65535"},
        {"remote port 0", {{std::nullopt, "", 80, "db", 0, false}}, "the port must be between 1 and 65535"},
        {"same local port",
         {{std::nullopt, "", 8080, "a", 80, false}, {std::nullopt, "", 8080, "b", 81, false}},
         "port 8080 is forwarded twice"},
        {"first failing rule wins",
         {{std::nullopt, "", 8080, "a", 80, false},
          {std::nullopt, "", 8080, "b", 0, false},
          {std::nullopt, "", 8080, "b", 81, false}},
         "the port must be between 1 and 65535"},
    };
    for (const Case& c : cases) {
        auto converted = forwards_from_input(c.rules);
        ASSERT_FALSE(converted.has_value()) << c.name;
        EXPECT_EQ(converted.error().kind(), ErrorKind::Invalid) << c.name;
        EXPECT_EQ(converted.error().text(), c.error) << c.name;
    }

    const Uuid kept = model::uuid_new_v4();
    // The first rule keeps its given id and its blank destination becomes "localhost". The other
    // two get separate new ids, and the destination with a tab and a space around it is trimmed to
    // the same text as its neighbour. Only the local ports 5432, 5433 and 5434 have to differ.
    auto converted = forwards_from_input(Rules{{kept, " db ", 5432, "  ", 5432, true},
                                               {std::nullopt, "", 5433, "\tdb.internal ", 5432, false},
                                               {std::nullopt, "", 5434, "db.internal", 5432, false}});
    ASSERT_TRUE(converted.has_value()) << "remote ports and destinations may repeat";
    ASSERT_EQ(converted->size(), 3u);
    EXPECT_EQ((*converted)[0].id, kept);
    EXPECT_EQ((*converted)[0].label, "db");
    EXPECT_EQ((*converted)[0].remote_host, "localhost");
    EXPECT_TRUE((*converted)[0].auto_open);
    EXPECT_EQ((*converted)[1].remote_host, "db.internal");
    EXPECT_NE((*converted)[1].id, (*converted)[2].id);
}

// Deletes the middle of three hosts, so the remaining order is visible. The snippet keeps the
// deleted host's id among its targets, so code that walks the targets must expect ids without a
// host.
TEST_F(HostOps, DeleteKeepsOrderAndSnippetTargets) {
    const Uuid a = save_host(host_input("a"));
    const Uuid b = save_host(host_input("b"));
    const Uuid c = save_host(host_input("c"));
    auto snippet = vault_snippet_save(vault, SnippetInput{std::nullopt, "s", "", "ls", ""});
    ASSERT_TRUE(snippet.has_value());
    ASSERT_TRUE(vault_snippet_set_targets(vault, snippet->id, {b}).has_value());

    ASSERT_TRUE(vault_host_delete(vault, b).has_value());
    ASSERT_EQ(vault.data.hosts.size(), 2u);
    EXPECT_EQ(vault.data.hosts[0].id, a);
    EXPECT_EQ(vault.data.hosts[1].id, c);
    EXPECT_EQ(vault.data.snippets[0].targets, (model::Uuids{b}));
    auto again = vault_host_delete(vault, b);
    ASSERT_FALSE(again.has_value());
    expect_error(again.error(), ErrorKind::NotFound, "host", "second delete");
    EXPECT_EQ(on_disk(), vault.data);
}

// The copy's label is the host's label, or the address when that is empty, followed by a space and
// the suffix. A suffix that is blank after trimming adds nothing, not even the space.
TEST_F(HostOps, DuplicateLabels) {
    struct Case {
        const char* label;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"web", "copy", "web copy"},
        {"", "copy", "10.0.0.5 copy"},
        {"web", "", "web"},
        {"web", "  ", "web"},
    };
    for (const Case& c : cases) {
        HostInput input = host_input("10.0.0.5");
        input.label = c.label;
        input.forwards = PortForwardInputs{{std::nullopt, "", 8080, "", 80, false}};
        const Uuid id = save_host(input);
        ASSERT_TRUE(vault_host_pin(vault, id, true).has_value());
        // Gives the source a time the copy cannot get by itself, so a copied created_at would be
        // noticed.
        host(id).created_at = 1;
        auto copy = vault_host_duplicate(vault, id, c.suffix);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->label, c.expected);
        EXPECT_NE(copy->id, id);
        EXPECT_FALSE(copy->pinned);
        EXPECT_NE(copy->created_at, 1);
        EXPECT_EQ(copy->created_at, copy->updated_at);
        EXPECT_EQ(copy->forwards, host(id).forwards) << "rules are copied with their ids";
        // The copy goes to the end of the list, not next to its source.
        EXPECT_EQ(vault.data.hosts.back().id, copy->id);
    }
    auto missing = vault_host_duplicate(vault, model::uuid_new_v4(), "copy");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "host");
}

// These three operations rewrite the file even when the request changes nothing, but updated_at
// moves only on a real change. The test resets it to 5 before such a step and checks whether the 5
// survives.
TEST_F(HostOps, MovePinAndForwardsWriteEvenWhenNothingChanged) {
    const Uuid group = add_group("g");
    const Uuid id = save_host(host_input("a"));
    auto missing = vault_host_move(vault, model::uuid_new_v4(), model::uuid_new_v4());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "group") << "the group is checked before the host";

    ASSERT_TRUE(vault_host_move(vault, id, group).has_value());
    EXPECT_EQ(host(id).group_id, group);
    host(id).updated_at = 5;
    // Brings the file in line with the direct edit, so the bytes read next belong to the same
    // document as the one the repeated move produces.
    ASSERT_TRUE(vault_save(vault).has_value());

    const std::string before = file();
    auto moved = vault_host_move(vault, id, group);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->updated_at, 5);
    EXPECT_NE(file(), before) << "written in both cases";

    ASSERT_TRUE(vault_host_pin(vault, id, false).has_value());
    EXPECT_EQ(host(id).updated_at, 5) << "already unpinned";
    ASSERT_TRUE(vault_host_pin(vault, id, true).has_value());
    EXPECT_NE(host(id).updated_at, 5);

    // The host is unknown and the local port is 0; the Invalid kind shows which one is noticed
    // first.
    auto bad = vault_host_set_forwards(vault, model::uuid_new_v4(), {{std::nullopt, "", 0, "", 1, false}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), ErrorKind::Invalid) << "rules are converted before the host is looked up";

    auto set = vault_host_set_forwards(vault, id, {{std::nullopt, "", 8080, "", 80, false}});
    ASSERT_TRUE(set.has_value());
    // The id assigned by the first call is needed to send an equal list below.
    const auto rule = set->forwards.at(0);
    host(id).updated_at = 5;
    // Comparison happens after conversion: the first call gave an empty destination, which was
    // stored as "localhost", so this list with the same rule id equals the stored one.
    auto same = vault_host_set_forwards(vault, id, {{rule.id, "", 8080, "localhost", 80, false}});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->updated_at, 5) << "an equal list leaves the host unchanged";
    auto without_id = vault_host_set_forwards(vault, id, {{std::nullopt, "", 8080, "localhost", 80, false}});
    ASSERT_TRUE(without_id.has_value());
    EXPECT_NE(without_id->updated_at, 5) << "a rule without id is new";
    EXPECT_EQ(on_disk(), vault.data);
}

// Storing a detected system is not counted as an edit of the host: the value is written, but
// updated_at stays at 5. An equal system returns false and leaves the file alone, unlike the move
// and pin operations.
TEST_F(HostOps, SetOsWritesOnlyOnAChange) {
    const Uuid id = save_host(host_input("a"));
    host(id).updated_at = 5;
    ASSERT_TRUE(vault_save(vault).has_value());
    const model::HostOs os{"ubuntu", std::nullopt, "Ubuntu"};
    auto first = vault_host_set_os(vault, id, os);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first);
    EXPECT_EQ(host(id).updated_at, 5);
    const std::string before = file();
    auto second = vault_host_set_os(vault, id, os);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(*second);
    EXPECT_EQ(file(), before) << "nothing is written";
    // Only the family differs, from absent to "linux", and that is enough for a write.
    auto family = vault_host_set_os(vault, id, model::HostOs{"ubuntu", "linux", "Ubuntu"});
    ASSERT_TRUE(family.has_value());
    EXPECT_TRUE(*family) << "an absent family equals only an absent family";
    EXPECT_EQ(vault_host_set_os(vault, model::uuid_new_v4(), os).error().text(), "host");
}

// The key is looked up before the host, as the call with two unknown ids shows. Assigning replaces
// only the key of inline credentials and keeps the user name; a host that uses an identity is left
// alone, and the result is false rather than an error.
TEST_F(HostOps, AssignKey) {
    const Uuid key = add_key("k", "SHA256:k");
    const Uuid identity = add_identity("shared");
    const Uuid own = save_host(host_input("a"));
    HostInput via = host_input("b");
    via.auth = HostAuthInputIdentity{identity};
    const Uuid shared = save_host(via);

    EXPECT_EQ(vault_host_assign_key(vault, model::uuid_new_v4(), model::uuid_new_v4()).error().text(), "key");
    EXPECT_EQ(vault_host_assign_key(vault, model::uuid_new_v4(), key).error().text(), "host");
    auto changed = vault_host_assign_key(vault, own, key);
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(*changed);
    EXPECT_EQ(std::get<model::HostAuthInline>(host(own).auth).key_id, key);
    EXPECT_EQ(std::get<model::HostAuthInline>(host(own).auth).username, "root");
    const model::VaultData before = vault.data;
    auto unchanged = vault_host_assign_key(vault, shared, key);
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_FALSE(*unchanged);
    EXPECT_EQ(vault.data, before);
}

// Hosts a and b have equal user name, password and key, c differs in the password alone, and the
// fourth shares just the user name. So only b may be reported for a, and the host asked about is
// not in its own list.
TEST_F(HostOps, SharedCredentialsAndGathering) {
    const Uuid key = add_key("k", "SHA256:k");
    HostInput base = host_input("a");
    base.auth = inline_auth("deploy", SecretSet{"pw"}, key);
    const Uuid a = save_host(base);
    base.address = "b";
    const Uuid b = save_host(base);
    base.address = "c";
    base.auth = inline_auth("deploy", SecretSet{"other"}, key);
    const Uuid c = save_host(base);
    const Uuid name_only = save_host(host_input("d", "deploy"));

    auto shared = vault_host_shared_credentials(vault, a);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->hosts, (model::Uuids{b}));
    EXPECT_EQ(shared->identity, std::nullopt);

    // A user name alone does not count as credentials: the query answers with an empty result,
    // while gathering is refused.
    auto none = vault_host_shared_credentials(vault, name_only);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->hosts.empty());
    auto refused = vault_host_gather_credentials(vault, name_only, "x");
    ASSERT_FALSE(refused.has_value());
    expect_error(refused.error(), ErrorKind::Invalid, "the host has no password or key to move",
                 "user name only");
    EXPECT_EQ(vault_host_gather_credentials(vault, model::uuid_new_v4(), "x").error().text(), "host");

    // Creates one identity from a's credentials under the trimmed label and switches both a and b
    // to it. Host c keeps its inline credentials because its password differs.
    auto gathered = vault_host_gather_credentials(vault, a, "  ops ");
    ASSERT_TRUE(gathered.has_value());
    EXPECT_EQ(gathered->label, "ops");
    EXPECT_EQ(gathered->username, "deploy");
    EXPECT_TRUE(gathered->has_password);
    EXPECT_EQ(gathered->key_id, key);
    ASSERT_EQ(vault.data.identities.size(), 1u);
    for (const Uuid& moved : {a, b})
        EXPECT_EQ(std::get<model::HostAuthIdentity>(host(moved).auth).identity_id, gathered->id);
    EXPECT_TRUE(std::holds_alternative<model::HostAuthInline>(host(c).auth));

    auto again = vault_host_gather_credentials(vault, a, "x");
    ASSERT_FALSE(again.has_value());
    expect_error(again.error(), ErrorKind::Invalid, "the host already takes its credentials from an identity",
                 "identity host");
    // For a host that already uses an identity the query succeeds with nothing to offer, whereas
    // gathering on the same host is an error.
    auto via_identity = vault_host_shared_credentials(vault, a);
    ASSERT_TRUE(via_identity.has_value());
    EXPECT_TRUE(via_identity->hosts.empty());
    EXPECT_EQ(via_identity->identity, std::nullopt);

    // An identity that already holds the same credentials is reused as it is.
    base.address = "e";
    // Back to the credentials that were gathered, since base last carried c's password. The
    // identity is found by its content, so the label passed in is ignored and no second identity
    // appears.
    base.auth = inline_auth("deploy", SecretSet{"pw"}, key);
    const Uuid e = save_host(base);
    auto reused = vault_host_gather_credentials(vault, e, "ignored");
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(reused->id, gathered->id);
    EXPECT_EQ(reused->label, "ops");
    EXPECT_EQ(vault.data.identities.size(), 1u);
    EXPECT_EQ(on_disk(), vault.data);
}

// A remembered value goes to whichever record supplies it: inline credentials in the host, or the
// identity behind it. A user name for an identity host is accepted but changes nothing.
TEST_F(HostOps, RememberedUsernameAndPassword) {
    const Uuid identity = add_identity("shared", SecretSet{"old"});
    const Uuid own = save_host(host_input("a"));
    HostInput via = host_input("b");
    via.auth = HostAuthInputIdentity{identity};
    const Uuid shared = save_host(via);
    host(shared).updated_at = 5;

    // Stored exactly as typed, spaces included, unlike vault_host_save, which trims the user name.
    ASSERT_TRUE(vault_remember_username(vault, own, " typed ").has_value());
    EXPECT_EQ(std::get<model::HostAuthInline>(host(own).auth).username, " typed ");
    const model::VaultData before = vault.data;
    ASSERT_TRUE(vault_remember_username(vault, shared, "x").has_value());
    EXPECT_EQ(vault.data, before);
    // The explicit length keeps the NUL and the character after it in the string.
    auto control = vault_remember_username(vault, own, std::string("a\0b", 3));
    ASSERT_FALSE(control.has_value());
    EXPECT_EQ(control.error().text(), "the username must not contain control characters");
    EXPECT_EQ(vault.data, before);

    ASSERT_TRUE(vault_remember_password(vault, own, " pw ").has_value());
    EXPECT_EQ(std::get<model::HostAuthInline>(host(own).auth).password, " pw ");
    ASSERT_TRUE(vault_remember_password(vault, shared, "new").has_value());
    EXPECT_EQ(vault.data.identities[0].password, "new");
    EXPECT_EQ(host(shared).updated_at, 5) << "the identity changes, not the host";

    // Leaves the second host pointing at an identity that is gone, which must end in NotFound for
    // the identity rather than for the host.
    vault.data.identities.clear();
    EXPECT_EQ(vault_remember_password(vault, shared, "x").error().text(), "identity");
    EXPECT_EQ(vault_remember_password(vault, model::uuid_new_v4(), "x").error().text(), "host");
}

// Needs a real encrypted key, so it runs ssh-keygen, which must be on the PATH. The path is
// wrapped in single quotes for the shell, so the temporary directory's name must not contain one.
TEST_F(HostOps, RememberedPassphraseMustOpenTheKey) {
    const fs::path key_path = dir() / "id_test";
    const std::string command =
        "ssh-keygen -q -t ed25519 -N 'right horse' -C '' -f '" + key_path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    model::SshKey key = stored_key("k", "SHA256:k");
    // Replaces the placeholder text, which could not be decoded with any passphrase.
    key.private_key = read_text_file(key_path);
    key.encrypted = true;
    auto added = vault_key_add(vault, key);
    ASSERT_TRUE(added.has_value());

    const model::VaultData before = vault.data;
    // A wrong passphrase is a key error, as the decoding rule has it.
    auto wrong = vault_remember_passphrase(vault, added->id, "wrong");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), ErrorKind::Key);
    EXPECT_EQ(vault.data, before);

    // With unreadable key text even the correct passphrase ends in a key error, the same kind as a
    // wrong one, so the kind does not tell the two apart.
    vault.data.keys[0].private_key = "not a key";
    auto broken = vault_remember_passphrase(vault, added->id, "right horse");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), ErrorKind::Key);
    // Restores the real key text; the successful call below has to decode it.
    vault.data = before;

    ASSERT_TRUE(vault_remember_passphrase(vault, added->id, "right horse").has_value());
    EXPECT_EQ(vault.data.keys[0].passphrase, "right horse");
    EXPECT_EQ(vault_remember_passphrase(vault, model::uuid_new_v4(), "x").error().text(), "key");
    EXPECT_EQ(on_disk(), vault.data);
}

// Runs the operations one after another on the same host while writing fails. This works because a
// failed one leaves the document equal to the copy, so the next starts from the same state.
TEST_F(HostOps, EveryWritingOperationRollsBackAFailedWrite) {
    const Uuid key = add_key("k", "SHA256:k");
    HostInput input = host_input("a");
    input.auth = inline_auth("deploy", SecretSet{"pw"});
    const Uuid id = save_host(input);
    const model::VaultData before = vault.data;
    break_writes();
    // Each entry must get as far as the write, or it would fail or succeed for another reason. The
    // move to no group changes nothing but still writes; the system, the key and the pin are real
    // changes. The lambdas reduce the different result types to one bool.
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"save", [&] { return vault_host_save(vault, host_input("b")).has_value(); }},
        {"delete", [&] { return vault_host_delete(vault, id).has_value(); }},
        {"duplicate", [&] { return vault_host_duplicate(vault, id, "copy").has_value(); }},
        {"move", [&] { return vault_host_move(vault, id, std::nullopt).has_value(); }},
        {"pin", [&] { return vault_host_pin(vault, id, true).has_value(); }},
        {"forwards",
         [&] {
             // Port 1 is the lowest allowed value, so the rule passes its checks and the failure
             // comes from the write.
             return vault_host_set_forwards(vault, id, {{std::nullopt, "", 1, "", 1, false}}).has_value();
         }},
        {"os",
         [&] {
             return vault_host_set_os(vault, id, {"x", std::nullopt, "X"}).has_value();
         }},
        {"assign key", [&] { return vault_host_assign_key(vault, id, key).has_value(); }},
        {"gather", [&] { return vault_host_gather_credentials(vault, id, "ops").has_value(); }},
        {"username", [&] { return vault_remember_username(vault, id, "u").has_value(); }},
        {"password", [&] { return vault_remember_password(vault, id, "p").has_value(); }},
    };
    for (const auto& [name, run] : operations) {
        EXPECT_FALSE(run()) << name;
        EXPECT_EQ(vault.data, before) << name;
    }
}

}  // namespace
}  // namespace kelvo::vault
