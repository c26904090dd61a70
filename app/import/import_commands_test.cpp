// The import commands through the real dispatcher, with a temporary home as
// the place discovery reads and a real data folder.

#include "app/import/import_commands.h"

#include <cstdlib>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/application/application.h"
#include "app/import/tailscale_run.h"
#include "app/import/testing/home_files.h"
#include "core/import/testing/settings_pages.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/build_paths.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"

namespace kelvo::app::import {
namespace {

using imports::test::settings_pages;

namespace fs = std::filesystem;
using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;
using test::write_file;
using test::write_script;

const fs::path tailscale_fixture =
    fs::path(kelvo::testing::source_dir()) / "app/import/testdata/tailscale_status.json";

// Each test gets its own home, program and data folders and calls the commands by name, as the
// front-end does. Files for discovery may be written before or after start(), because the commands
// look at the disk on each call.
class ImportCommands : public ::testing::Test {
  protected:
    // Discovery takes its places from the environment, so these variables keep it away from the
    // real home of whoever runs the tests. The folders are members and exist before SetUp runs.
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::unsetenv("APPDATA");
    }

    void start() {
        // The old application goes first; a plain assignment would create the new one while the
        // old one still had the same data folder open.
        app.reset();
        auto platform = state::platform_system();
        // The script in programs becomes the sole candidate, so a tailscale installed on this
        // computer is not run. A test that writes no script has no Tailscale source.
        platform.tailscale = {programs / "tailscale"};
        app = application::Application::create({.data_dir = data.path(), .platform = std::move(platform)});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }

    // "resolve <json>" or "reject <json>".
    std::string call_with(std::string name, const json::Value& args) {
        std::shared_ptr<CallRecord> record;
        {
            // delivered is gone at the end of this block, before the wait; the shared record stays
            // behind to receive the answer.
            auto delivered = kelvo::testing::make_call(name, args, record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        // The scan and the peer list finish on a coroutine, so the record may still be blank when
        // invoke returns and must not be read before this wait.
        EXPECT_TRUE(record->wait_done()) << "the answer to " << name;
        return record->resolved ? "resolve " + record->value : "reject " + json::write_compact(record->error);
    }
    // args must be valid JSON, since the parsed value is dereferenced directly.
    std::string call(std::string name, std::string_view args) {
        return call_with(std::move(name), *json::parse_value(args));
    }

    // Cuts after the first space, the one that ends "resolve"; later spaces belong to the JSON. A
    // rejection is recorded as a failure and its error object is returned in place of the answer.
    json::Value answer(std::string name, const json::Value& args) {
        const std::string text = call_with(std::move(name), args);
        EXPECT_TRUE(text.starts_with("resolve ")) << text;
        auto value = json::parse_value(text.substr(text.find(' ') + 1));
        return value ? *value : json::Value();
    }

    // Building values instead of text spares the tests from escaping paths and line breaks by
    // hand.
    static json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
        json::Object o;
        for (const auto& [k, v] : members) o.insert_or_assign(k, v);
        return json::Value(std::move(o));
    }

    // Needs a source with hosts that each have a label. The order of the hosts is kept, so
    // ElementsAre checks it too.
    static std::vector<std::string> labels_of(const json::Value& source) {
        std::vector<std::string> labels;
        for (const auto& host : source.find("hosts")->as_array())
            labels.push_back(host.find("label")->as_string());
        return labels;
    }

    // Members are destroyed in reverse order, so app goes before the shell and the folders it
    // uses. Keep app last when adding members.
    kelvo::testing::TempDir home{"kelvo-cmd-home"};
    kelvo::testing::TempDir programs{"kelvo-cmd-bin"};
    kelvo::testing::TempDir data{"kelvo-cmd-data"};
    FakeWindowShell shell;
    std::unique_ptr<application::Application> app;
};

TEST_F(ImportCommands, PastedConfigIncludesFromTheUsersSshFolder) {
    write_file(home / ".ssh/config.d/one", "Host from-include\n  User inc\n");
    start();
    auto source =
        answer("import_text", object({{"text", "Host pasted\nInclude config.d/*\n"}, {"name", "clipboard"}}));
    EXPECT_EQ(source.find("kind")->as_string(), "open_ssh");
    EXPECT_EQ(source.find("location")->as_string(), "clipboard");
    EXPECT_THAT(labels_of(source), ::testing::ElementsAre("pasted", "from-include"));
}

// Text that fits no format is taken as an OpenSSH config, and without a Host line that gives no
// hosts. The command still resolves.
TEST_F(ImportCommands, ATextWithoutHostsIsAnEmptySource) {
    start();
    EXPECT_EQ(call("import_text", R"({"text":"just words\n","name":"n"})"),
              R"(resolve {"kind":"open_ssh","location":"n","hosts":[]})");
}

// The vault holds root at web.example, port 22. "Web.Example" has no HostName, so its label serves
// as the address, and it matches despite the capitals and the blank user name. "other" has the
// same address and port but names admin, so it does not match.
TEST_F(ImportCommands, FoundHostsAreMarkedAgainstTheVault) {
    // The config names no key, yet both hosts report this file: a default key present in .ssh is
    // filled in. Its content is no real key, and key_found is true all the same.
    write_file(home / ".ssh/id_ed25519", "key");
    start();
    ASSERT_TRUE(
        call("host_save",
             R"({"input":{"address":"web.example","port":22,"auth":{"kind":"inline","username":"root"}}})")
            .starts_with("resolve"));
    const std::string config = "Host Web.Example\nHost other\n  HostName web.example\n  User admin\n";
    write_file(home / "picked.conf", config);
    const std::string text = call_with("import_file", object({{"path", (home / "picked.conf").string()}}));
    const std::string key = (home / ".ssh/id_ed25519").string();
    EXPECT_EQ(text, "resolve {\"kind\":\"open_ssh\",\"location\":\"" + (home / "picked.conf").string() +
                        "\",\"hosts\":["
                        "{\"label\":\"Web.Example\",\"address\":\"Web.Example\",\"port\":22,\"username\":"
                        "\"\",\"folder\":[],"
                        "\"key_file\":\"" +
                        key +
                        "\",\"password\":null,\"tags\":[],\"forwards\":[],"
                        "\"exists\":true,\"key_name\":\"id_ed25519\",\"key_found\":true},"
                        "{\"label\":\"other\",\"address\":\"web.example\",\"port\":22,\"username\":\"admin\","
                        "\"folder\":[],"
                        "\"key_file\":\"" +
                        key +
                        "\",\"password\":null,\"tags\":[],\"forwards\":[],"
                        "\"exists\":false,\"key_name\":\"id_ed25519\",\"key_found\":true}]}");
}

TEST_F(ImportCommands, UnreadableFilesAreRefusedWithTheReason) {
    // UTF-16 is refused here, although the registry export in APuttyRegistryExportGivesItsSessions
    // is accepted in it, so the encoding alone does not decide.
    write_file(home / "WinSCP.ini", test::utf16_le("[Sessions\\a]\r\nHostName=h\r\n"));
    test::make_fifo(home / "fifo");
    fs::create_directories(home / "folder");
    start();
    auto refusal = [&](const fs::path& path) {
        return call_with("import_file", object({{"path", path.string()}}));
    };
    EXPECT_EQ(
        refusal(home / "missing"),
        R"x(reject {"code":"invalid","detail":null,"message":"cannot read the file: No such file or directory (os error 2)"})x");
    EXPECT_EQ(
        refusal(home / "WinSCP.ini"),
        R"(reject {"code":"invalid","detail":null,"message":"cannot read the file: stream did not contain valid UTF-8"})");
    // A FIFO would block the thread that receives commands until a writer came.
    EXPECT_EQ(
        refusal(home / "fifo"),
        R"(reject {"code":"invalid","detail":null,"message":"cannot read the file: not a regular file"})");
    // A folder keeps the system's own reason, where the FIFO above gets a text of the program.
    EXPECT_EQ(
        refusal(home / "folder"),
        R"x(reject {"code":"invalid","detail":null,"message":"cannot read the file: Is a directory (os error 21)"})x");
}

TEST_F(ImportCommands, PickedSettingsFilesAreRecognisedWhereverTheirSectionsStand) {
    // The settings ahead of the section would hide it from a check of the file's first lines.
    // %EF%BB%BF is an escaped UTF-8 byte order mark and must vanish from the name; the slash then
    // splits "Lab/db" into the folder "Lab" and the label "db".
    write_file(home / "WinSCP.ini",
               settings_pages(4000) + "[Sessions\\%EF%BB%BFLab/db]\r\nHostName=db.example\r\n");
    write_file(home / "MobaXterm.ini",
               settings_pages(100) + "[Bookmarks]\r\nSubRep=\r\nweb=#109#0%web.example%22%[stored]#x#0\r\n");
    start();
    for (const auto& [file, kind, host] :
         {std::tuple{"WinSCP.ini", "win_scp", "db"}, std::tuple{"MobaXterm.ini", "moba_xterm", "web"}}) {
        auto source = answer("import_file", object({{"path", (home / file).string()}}));
        ASSERT_TRUE(source.is_object());
        EXPECT_EQ(source.find("kind")->as_string(), kind);
        EXPECT_THAT(labels_of(source), ::testing::ElementsAre(host));
    }
    auto winscp = answer("import_file", object({{"path", (home / "WinSCP.ini").string()}}));
    ASSERT_TRUE(winscp.is_object());
    EXPECT_EQ(json::write_compact(*winscp.find("hosts")->as_array()[0].find("folder")), R"(["Lab"])");
    auto moba = answer("import_file", object({{"path", (home / "MobaXterm.ini").string()}}));
    ASSERT_TRUE(moba.is_object());
    // The bracketed [stored] sits in the user name's field but is not taken as a name, so the user
    // name is blank.
    EXPECT_EQ(moba.find("hosts")->as_array()[0].find("username")->as_string(), "");
}

// The registry editor's export of PuTTY's sessions key gives the sessions that
// PuTTY's own session files give.
TEST_F(ImportCommands, APuttyRegistryExportGivesItsSessions) {
    // The label is the unescaped file name, "web one". There is no UserName line, so the user
    // comes from the part of HostName before the @.
    write_file(home / ".putty/sessions/web%20one",
               "HostName=root@web.example\nPortNumber=2222\nPublicKeyFile=C:\\keys\\a \"b\".ppk\n");
    write_file(home / ".putty/sessions/db", "HostName=db.example\nProtocol=ssh\nUserName=dba\n");
    // The serial session stands in both forms, so any difference in how the two routes treat it
    // shows in the comparison.
    write_file(home / ".putty/sessions/serial", "HostName=COM1\nProtocol=serial\n");
    const std::string key = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions";
    // dword:000008ae is hexadecimal: 8*256 + 10*16 + 14 = 2222, the port in the session file.
    // Backslashes and quotes are escaped in the export but plain in the file. The sections stand
    // by name, as SessionsFolder lists its files, because the hosts are compared as text and their
    // order counts.
    const std::string exported =
        "Windows Registry Editor Version 5.00\r\n\r\n" + key + "]\r\n\r\n" + key +
        "\\db]\r\n\"HostName\"=\"db.example\"\r\n\"Protocol\"=\"ssh\"\r\n"
        "\"UserName\"=\"dba\"\r\n\r\n" +
        key + "\\serial]\r\n\"HostName\"=\"COM1\"\r\n\"Protocol\"=\"serial\"\r\n\r\n" + key +
        "\\web%20one]\r\n\"HostName\"=\"root@web.example\"\r\n"
        "\"PortNumber\"=dword:000008ae\r\n"
        "\"PublicKeyFile\"=\"C:\\\\keys\\\\a \\\"b\\\".ppk\"\r\n";
    write_file(home / "sessions.reg", test::utf16_le(exported));
    write_file(home / "sessions-utf8.reg", exported);
    start();
    auto scanned = answer("import_scan", json::Value(json::Object{}));
    ASSERT_TRUE(scanned.is_array());
    // This home holds only PuTTY sessions and there is no tailscale script, so a second source
    // would mean that discovery looked outside the test's folders.
    ASSERT_EQ(scanned.as_array().size(), 1u);
    const std::string from_files = json::write_compact(*scanned.as_array()[0].find("hosts"));
    // Parsing and writing again sorts the members by name, so they stand in another order here
    // than in the raw reply that FoundHostsAreMarkedAgainstTheVault compares.
    EXPECT_NE(from_files.find(R"("label":"web one","password":null,"port":2222,"tags":[],"username":"root")"),
              std::string::npos)
        << from_files;
    EXPECT_NE(from_files.find(R"("key_file":"C:\\keys\\a \"b\".ppk")"), std::string::npos) << from_files;
    for (const char* file : {"sessions.reg", "sessions-utf8.reg"}) {
        SCOPED_TRACE(file);
        auto source = answer("import_file", object({{"path", (home / file).string()}}));
        ASSERT_TRUE(source.is_object());
        EXPECT_EQ(source.find("kind")->as_string(), "putty");
        EXPECT_EQ(json::write_compact(*source.find("hosts")), from_files);
    }
}

TEST_F(ImportCommands, ScanListsTheSourcesOfThisComputer) {
    write_file(home / ".ssh/config", "Host box\n");
    write_file(home / ".config/filezilla/sitemanager.xml",
               "<FileZilla3><Servers><Server><Host>fz</Host><Protocol>1</Protocol><Pass "
               "encoding=\"base64\">cHc=</Pass>"
               "</Server></Servers></FileZilla3>");
    write_file(home / ".putty/sessions/web", "HostName=putty.example\n");
    write_script(programs / "tailscale", "cat '" + tailscale_fixture.string() + "'");
    start();
    auto sources = answer("import_scan", json::Value(json::Object{}));
    std::vector<std::string> kinds;
    for (const auto& source : sources.as_array())
        kinds.push_back(source.find("kind")->as_string() + " " +
                        std::to_string(source.find("hosts")->as_array().size()));
    // The order of the sources is part of the check. Tailscale gives three hosts although
    // tailscale_peers lists five from the same status, so the scan leaves some peers out.
    EXPECT_THAT(kinds, ::testing::ElementsAre("open_ssh 1", "tailscale 3", "file_zilla 1", "putty 1"));
    // Index 2 is the FileZilla source; its password must arrive decoded from the base64 in the
    // site manager file.
    EXPECT_EQ(sources.as_array()[2].find("hosts")->as_array()[0].find("password")->as_string(), "pw");
}

TEST_F(ImportCommands, ScanWithTheVaultUnavailable) {
    // Written before start(), so the application meets a file that is no vault; start() must
    // succeed even so.
    write_file(data / "vault.bin", "not a vault");
    start();
    // Nothing found: nothing to compare, so no error.
    EXPECT_EQ(call("import_scan", "{}"), "resolve []");
    // A single host is enough to make the comparison, and with it the vault, necessary.
    write_file(home / ".ssh/config", "Host box\n");
    const std::string text = call("import_scan", "{}");
    EXPECT_TRUE(text.starts_with(R"(reject {"code":"vault_unavailable")")) << text;
    EXPECT_TRUE(call("import_text", R"({"text":"Host a\n","name":"n"})")
                    .starts_with(R"(reject {"code":"vault_unavailable")"));
}

TEST_F(ImportCommands, ScanWithoutAHome) {
    write_file(home / ".ssh/config", "Host box\n");
    start();
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    // The variables went away after start() and the scan notices, so the places are read at each
    // call and not kept from setup. The config written above proves that the list is empty for
    // want of a home, not for want of files.
    EXPECT_EQ(call("import_scan", "{}"), "resolve []");
}

TEST_F(ImportCommands, TailscalePeersFromTheStatus) {
    write_script(programs / "tailscale", "cat '" + tailscale_fixture.string() + "'");
    start();
    // Only build-box has a non-empty sshHostKeys, hence the single true ssh. "pixel 8" keeps the
    // space of its HostName while its DNS name has a hyphen, so the two fields are not derived
    // from each other.
    EXPECT_EQ(
        call("tailscale_peers", "{}"),
        "resolve ["
        R"({"dns":"nas.tail1234.ts.net","name":"nas","ips":["100.101.3.3"],"online":false,"ssh":false},)"
        R"({"dns":"desktop-7qk2.tail1234.ts.net","name":"desktop-7qk2","ips":["100.101.6.6"],"online":true,"ssh":false},)"
        R"({"dns":"iphone.tail1234.ts.net","name":"iphone","ips":["100.101.5.5"],"online":true,"ssh":false},)"
        R"({"dns":"pixel-8.tail1234.ts.net","name":"pixel 8","ips":["100.101.4.4"],"online":true,"ssh":false},)"
        R"({"dns":"build-box.tail1234.ts.net","name":"build-box","ips":["fd7a:115c:a1e0::22","100.101.2.2"],"online":true,"ssh":true}])");
    // The script is swapped under the running application: the program runs anew for each call,
    // and no earlier list is kept when it fails.
    write_script(programs / "tailscale", "echo 'not json'");
    EXPECT_EQ(call("tailscale_peers", "{}"), "resolve []");
    write_script(programs / "tailscale", "exit 1");
    EXPECT_EQ(call("tailscale_peers", "{}"), "resolve []");
    fs::remove(programs / "tailscale");
    EXPECT_EQ(call("tailscale_peers", "{}"), "resolve []");
}

TEST(TailscalePeerFromJson, FieldsAndFallBacks) {
    auto peer = [](std::string_view text) { return tailscale_peer_from_json(*json::parse_value(text)); };
    // Both trailing dots go and capitals are lowered, but the spaces around the host name stay. Of
    // the three addresses only the string is kept.
    auto row = peer(
        R"({"DNSName":"Laptop-1.Tail.ts.net..","HostName":" Laptop-1 ","TailscaleIPs":["100.1.1.1",5,null],
                        "Online":true,"sshHostKeys":[]})");
    EXPECT_EQ(row.dns, "laptop-1.tail.ts.net");
    EXPECT_EQ(row.name, " laptop-1 ");
    EXPECT_EQ(row.ips, std::vector<std::string>{"100.1.1.1"});
    EXPECT_TRUE(row.online);
    EXPECT_FALSE(row.ssh);
    // Each member is present with a wrong type, and the row must equal one that was never filled.
    auto odd = peer(
        R"({"DNSName":7,"HostName":null,"TailscaleIPs":"100.1.1.1","Online":"yes","sshHostKeys":{"a":1}})");
    EXPECT_EQ(odd, TailscalePeer{});
    EXPECT_EQ(peer("[1]"), TailscalePeer{});
    EXPECT_TRUE(peer(R"({"sshHostKeys":["k"]})").ssh);
    // "b" comes first in the text, yet "a" is first in the list: peers follow the order of their
    // keys, not that of the status.
    EXPECT_EQ(tailscale_peers_of(R"({"Peer":{"b":{"HostName":"B"},"a":{"HostName":"A"}}})").at(0).name, "a");
    EXPECT_TRUE(tailscale_peers_of(R"({"Peer":[]})").empty());
}

}  // namespace
}  // namespace kelvo::app::import
