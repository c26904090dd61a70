/*
 * Tests how found hosts become dialog rows: default keys, path expansion, the mark for saved
 * hosts, and hosts that are dropped. The Scanned fixture gives each test a temporary home of its
 * own and fixed Windows places, and the tests change those places to see what happens without
 * them. The last test needs no fixture, as it draws comparison keys from vault data built in
 * memory.
 */
#include "app/import/scanned.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/import/testing/home_files.h"
#include "tests/temp_dir.h"

namespace kelvo::app::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

FoundHost found(std::string address, std::uint16_t port = 22, std::string username = {},
                std::optional<std::string> key_file = {}, std::optional<std::string> password = {}) {
    FoundHost host;
    // Copied before the next line moves the address away.
    host.label = address;
    host.address = std::move(address);
    host.port = port;
    host.username = std::move(username);
    host.key_file = std::move(key_file);
    host.password = std::move(password);
    return host;
}

class Scanned : public ::testing::Test {
  protected:
    // Only the home is a real folder. The AppData path and the drive are plain text to the
    // expansion, which never looks them up.
    Scanned() {
        places.home = home.path();
        places.appdata = fs::path("/win/AppData/Roaming");
        places.system_drive = "C:";
        places.config_home = home / ".config";
    }
    // Builds the expected text of a path under the temporary home, whose name is not fixed.
    std::string at(std::string_view relative) const { return (home / relative).string(); }

    kelvo::testing::TempDir home{"kelvo-scan-home"};
    ImportPlaces places;
};

TEST_F(Scanned, OpenSshHostsWithoutCredentialsGetTheFirstDefaultKey) {
    // id_ed25519 is first in the search order, so a folder of that name shows that a bare name is
    // not enough. id_ecdsa then wins over id_rsa, though both are files.
    fs::create_directories(home / ".ssh/id_ed25519");  // a folder does not count
    write_file(home / ".ssh/id_ecdsa", "key");
    write_file(home / ".ssh/id_rsa", "key");
    // One host with neither credential, one with a password, which keeps the default key away, and
    // one whose own key file is never written, so its path is resolved but not found.
    const FoundHosts hosts = {found("plain"), found("password", 22, "", std::nullopt, "pw"),
                              found("own", 22, "", "~/.ssh/work")};
    auto rows = scanned_hosts_of({}, ImportSourceKind::OpenSsh, hosts, places);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key_file, at(".ssh/id_ecdsa"));
    EXPECT_EQ(rows[0].key_name, "id_ecdsa");
    EXPECT_TRUE(rows[0].key_found);
    EXPECT_EQ(rows[1].key_file, std::nullopt);
    EXPECT_EQ(rows[1].key_name, std::nullopt);
    EXPECT_FALSE(rows[1].key_found);
    EXPECT_EQ(rows[2].key_file, at(".ssh/work"));
    EXPECT_EQ(rows[2].key_name, "work");
    EXPECT_FALSE(rows[2].key_found);

    // Other kinds have no default key.
    auto filezilla = scanned_hosts_of({}, ImportSourceKind::FileZilla, {found("fz")}, places);
    // The same home still holds id_ecdsa, so it is the source kind that keeps the key away.
    EXPECT_EQ(filezilla.at(0).key_file, std::nullopt);
}

TEST_F(Scanned, KeyPathsAreExpanded) {
    const std::string h = home.path().string();
    struct Case {
        bool mobaxterm;
        std::string text;
        std::string path;
    };
    // Only the prefix or variable changes; separators after it stay as written, so "~\keys\w" ends
    // as home + "/keys\w". The same "_ProfileDir_" text comes twice: replaced for MobaXterm, and
    // taken as a relative name under the home for other sources. A path with a drive letter counts
    // as absolute.
    const std::vector<Case> cases = {
        {false, "~/.ssh/work", h + "/.ssh/work"},
        {false, "~\\keys\\w", h + "/keys\\w"},
        {true, "_ProfileDir_\\keys\\a.ppk", h + "\\keys\\a.ppk"},
        {true, " _MyDocuments_/k ", h + "/Documents/k"},
        {true, "_Desktop_/k", h + "/Desktop/k"},
        {true, "_AppDataDir_\\k", "/win/AppData/Roaming\\k"},
        {true, "_CurrentDrive_\\keys\\k", "C:\\keys\\k"},
        {false, "_ProfileDir_\\keys\\a.ppk", h + "/_ProfileDir_\\keys\\a.ppk"},
        {false, "%d/.ssh/k", h + "/.ssh/k"},
        {true, "%d/k", h + "/k"},
        {false, "keys\\b", h + "/keys\\b"},
        {false, "  /etc/keys/abs  ", "/etc/keys/abs"},
        {false, "C:\\keys\\id.ppk", "C:\\keys\\id.ppk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mobaxterm_expand_path(c.mobaxterm, c.text, places), c.path) << c.text;

    // _CurrentDrive_ only with APPDATA at hand.
    places.appdata.reset();
    // The system drive is still set here, so the missing AppData alone leaves the variable in
    // place. The text is then relative and lands under the home.
    EXPECT_EQ(mobaxterm_expand_path(true, "_CurrentDrive_\\k", places), h + "/_CurrentDrive_\\k");
    places.home.reset();
    EXPECT_EQ(mobaxterm_expand_path(false, "~/k", places), std::nullopt);
}

TEST_F(Scanned, WithoutAHomeKeyFilesStayAsWritten) {
    places.home.reset();
    auto rows = scanned_hosts_of({}, ImportSourceKind::MobaXterm, {found("m", 22, "", "_ProfileDir_\\a.ppk")},
                                 places);
    // Expansion gives none, so the row keeps the text it came with, while the name is still cut
    // after the last backslash.
    EXPECT_EQ(rows.at(0).key_file, "_ProfileDir_\\a.ppk");
    EXPECT_EQ(rows.at(0).key_name, "a.ppk");
    EXPECT_FALSE(rows.at(0).key_found);
}

TEST_F(Scanned, ExistsComparesAddressPortAndUser) {
    // Written in lower case as saved_host_keys would give them, because the comparison lowers only
    // the found address.
    const std::vector<SavedHostKey> saved = {{"web.example", 22, "root"}, {"db.example", 2222, "admin"}};
    struct Case {
        FoundHost host;
        bool exists;
    };
    // Address case is ignored and an empty user name matches any saved one, but "Root" is not
    // "root". Port 22 does not match a host saved at 2222, and a trailing dot makes a different
    // address.
    const std::vector<Case> cases = {
        {found("Web.Example"), true},
        {found("web.example", 22, "root"), true},
        {found("web.example", 22, "Root"), false},
        {found("web.example", 22, "other"), false},
        {found("db.example", 22), false},
        {found("db.example", 2222, "admin"), true},
        {found("DB.EXAMPLE", 2222), true},
        {found("web.example.", 22), false},
    };
    for (const auto& c : cases) {
        // Each case is scanned alone, so row 0 is always its own.
        auto rows = scanned_hosts_of(saved, ImportSourceKind::FileZilla, {c.host}, places);
        EXPECT_EQ(rows.at(0).exists, c.exists)
            << c.host.address << " " << c.host.port << " " << c.host.username;
    }
}

TEST_F(Scanned, HostsWithControlCharactersAreLeftOut) {
    // The explicit lengths keep the NUL and what follows it: 8 characters, the NUL and 5 more make
    // 14. Without them the string would end at the NUL and the host would pass. An escape
    // character and a tab are control characters too.
    const FoundHosts hosts = {
        found("first.example", 22, "root"),
        found(std::string("10.0.0.5\0.evil", 14)),
        found("web.example", 22, std::string("root\0x", 6)),
        found("esc.example\x1b[2J"),
        found("last.example", 22, "user\tname"),
        found("kept.example", 22, "ops"),
    };
    auto rows = scanned_hosts_of({}, ImportSourceKind::FileZilla, hosts, places);
    std::vector<std::string> addresses;
    for (const auto& row : rows) addresses.push_back(row.address);
    // The hosts that remain keep their order.
    EXPECT_EQ(addresses, (std::vector<std::string>{"first.example", "kept.example"}));
}

TEST(SavedHostKeys, IdentityHostsCompareWithTheIdentitysUser) {
    model::VaultData data;
    model::Identity identity{};
    identity.id.bytes[15] = 1;
    identity.username = "deploy";
    data.identities.push_back(identity);
    model::Host by_identity{};
    by_identity.address = "Web.Example";
    by_identity.port = 22;
    by_identity.auth = model::HostAuthIdentity{identity.id};
    model::Host lost = by_identity;
    // Differs from the identity's id in the last byte, 9 against 1, so the host named lost points
    // to an identity the data does not hold.
    model::Uuid missing;
    missing.bytes[15] = 9;
    lost.auth = model::HostAuthIdentity{missing};
    model::Host own = by_identity;
    own.auth = model::HostAuthInline{"root", std::nullopt, std::nullopt};
    data.hosts = {by_identity, lost, own};
    auto keys = saved_host_keys(data);
    // The lost identity does not drop its host: there is one key per host, in the order of
    // data.hosts, so the indexes below line up.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].address, "web.example");
    EXPECT_EQ(keys[0].username, "deploy");
    // No identity was found, so the user name stays empty instead of taking over "deploy" from the
    // host before.
    EXPECT_EQ(keys[1].username, "");
    EXPECT_EQ(keys[2].username, "root");
}

}  // namespace
}  // namespace kelvo::app::import
