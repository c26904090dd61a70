/*
 * Tests the scan, its path helpers, the conversion of registry values and the Tailscale runner,
 * using real files, scripts and pipes in temporary folders. The Discovery fixture builds an
 * ImportPlaces by hand around a temporary home and a fake registry; each test adds the files and
 * keys it needs, runs the scan and compares the result as text through lines_of. Where PuTTY's
 * session files are tested, the fake registry is replaced by the one that reads them. The
 * TailscaleRun tests put small scripts in the place of the tailscale program.
 */
#include "app/import/discovery.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/import/putty_files.h"
#include "app/import/tailscale_run.h"
#include "app/import/testing/fake_registry.h"
#include "app/import/testing/home_files.h"
#include "core/import/testing/host_lines.h"
#include "tests/build_paths.h"
#include "tests/env_restore.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::import {
namespace {

namespace fs = std::filesystem;
using imports::test::host_lines;
using test::dword_value;
using test::FakeKeyData;
using test::FakeRegistry;
using test::make_fifo;
using test::text_value;
using test::write_file;
using test::write_script;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using kelvo::testing::read_text_file;

const fs::path tailscale_fixture =
    fs::path(kelvo::testing::source_dir()) / "app/import/testdata/tailscale_status.json";

// A FoundSource flattened for comparison, with one text line per host. The fields of a line are
// separated by "|" and begin with name, host, port, user and folder, as in
// "fz.example|fz.example|22||Lab|-|-||", where the user is empty.
struct SourceLine {
    ImportSourceKind kind;
    std::string location;
    std::vector<std::string> hosts;
    bool operator==(const SourceLine&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SourceLine. Without it a failed comparison would not show kind, location and hosts in this
// readable form.
void PrintTo(const SourceLine& line, std::ostream* out) {
    *out << payload::import_source_kind_name(line.kind) << " " << line.location << " ["
         << fmt::format("{}", fmt::join(line.hosts, "; ")) << "]";
}

// Keeps the order of the sources, so that ElementsAre on the result also checks the search order.
std::vector<SourceLine> lines_of(const std::vector<FoundSource>& sources) {
    std::vector<SourceLine> lines;
    for (const auto& source : sources)
        lines.push_back({source.kind, source.location, host_lines(source.hosts)});
    return lines;
}

// Builds a MobaXterm bookmark value with fixed port and user: for "moba.example" the middle part
// is "%moba.example%22%user", which the tests expect back as host moba.example, port 22 and user
// "user".
std::string bookmark(std::string_view host) {
    return "#109#0%" + std::string(host) + "%22%user#font#0";
}

class Discovery : public ::testing::Test {
  protected:
    // tailscale and wine_appdata stay empty, so a test that wants those places has to set them
    // itself.
    Discovery() {
        places.home = home.path();
        places.appdata = home / "AppData";
        places.config_home = home / ".config";
        places.registry = registry;
    }

    // The location text the scan should report for a file under the temporary home.
    std::string at(std::string_view relative) const { return (home / relative).string(); }

    kelvo::testing::TempDir home{"kelvo-import-home"};
    kelvo::testing::TempDir programs{"kelvo-import-bin"};
    // The same object as places.registry, kept under its own type so that a test can add keys
    // after the fixture is built and the next scan sees them.
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    ImportPlaces places;
};

TEST_F(Discovery, EverySourceInSearchOrder) {
    write_file(home / ".ssh/config", "Host web\n  HostName web.example\nInclude config.d/*.conf\n");
    // Written before a.conf, while the expected hosts list a before b, so the result has to come
    // from sorting and not from the order of creation. c.txt lies in the same folder but does not
    // fit "*.conf".
    write_file(home / ".ssh/config.d/b.conf", "Host b\n");
    write_file(home / ".ssh/config.d/a.conf", "Host a\n");
    write_file(home / ".ssh/config.d/c.txt", "Host not-matched\n");
    write_script(programs / "tailscale", "cat '" + tailscale_fixture.string() + "'");
    // The first candidate does not exist, so the runner has to go on to the second.
    places.tailscale = {programs / "missing", programs / "tailscale"};
    write_file(
        home / ".config/filezilla/sitemanager.xml",
        "<FileZilla3><Servers><Folder>Lab<Server><Host>fz.example</Host><Protocol>1</Protocol></Server>"
        "</Folder></Servers></FileZilla3>");
    write_file(home / "AppData/MobaXterm/MobaXterm.ini",
               "[Bookmarks]\nSubRep=\nmoba=" + bookmark("moba.example") + "\n");
    // The subkey name is percent-encoded and the host carries a user: the expected line has the
    // name "putty one", the user "root" and the host "putty.example".
    registry->keys[std::string(putty_sessions_key)] = FakeKeyData{
        {{"putty%20one",
          FakeKeyData{{}, {text_value("HostName", "root@putty.example"), dword_value("PortNumber", 2222)}}}},
        {}};
    // The part before the slash becomes the folder, so this session is expected as "scp" in "Ops".
    write_file(home / "AppData/WinSCP.ini", "[Sessions\\Ops/scp]\nHostName=scp.example\n");

    // ElementsAre checks number and order as well as content, so a source too many or out of turn
    // fails the test.
    EXPECT_THAT(lines_of(import_scan_sources(places)),
                ElementsAre(SourceLine{ImportSourceKind::OpenSsh,
                                       at(".ssh/config"),
                                       {"web|web.example|22|||-|-||", "a|a|22|||-|-||", "b|b|22|||-|-||"}},
                            SourceLine{ImportSourceKind::Tailscale,
                                       "tailscale status",
                                       {"Build-Box|build-box.tail1234.ts.net|22|||-|-|tailscale|",
                                        "DESKTOP-7QK2|desktop-7qk2.tail1234.ts.net|22|||-|-|tailscale|",
                                        "nas|nas.tail1234.ts.net|22|||-|-|tailscale|"}},
                            SourceLine{ImportSourceKind::FileZilla,
                                       at(".config/filezilla/sitemanager.xml"),
                                       {"fz.example|fz.example|22||Lab|-|-||"}},
                            SourceLine{ImportSourceKind::MobaXterm,
                                       at("AppData/MobaXterm/MobaXterm.ini"),
                                       {"moba|moba.example|22|user||-|-||"}},
                            SourceLine{ImportSourceKind::Putty,
                                       "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions",
                                       {"putty one|putty.example|2222|root||-|-||"}},
                            SourceLine{ImportSourceKind::WinScp,
                                       at("AppData/WinSCP.ini"),
                                       {"scp|scp.example|22||Ops|-|-||"}}));
}

TEST_F(Discovery, WithoutAHomeNothingIsLookedAt) {
    // The script leaves the file "ran" behind when it starts. Its absence at the end shows that
    // the program was not run at all, rather than run and its output dropped.
    write_script(programs / "tailscale",
                 "touch '" + (programs / "ran").string() + "'; cat '" + tailscale_fixture.string() + "'");
    places.tailscale = {programs / "tailscale"};
    registry->keys[std::string(putty_sessions_key)] =
        FakeKeyData{{{"s", FakeKeyData{{}, {text_value("HostName", "h")}}}}, {}};
    // Everything else in places stays filled in, so the empty result can only come from the
    // missing home.
    places.home.reset();
    EXPECT_THAT(import_scan_sources(places), IsEmpty());
    EXPECT_FALSE(fs::exists(programs / "ran"));
}

TEST_F(Discovery, MobaXtermFilesThenItsRegistryKey) {
    // A file that reads but holds no bookmark does not hide the next one.
    write_file(home / "AppData/MobaXterm/MobaXterm.ini", "[Misc]\nx=1\n");
    write_file(home / "Documents/MobaXterm/MobaXterm.ini",
               "[Bookmarks_1]\ndocs=" + bookmark("docs.example") + "\n");
    // This key holds a good bookmark too, but must not show up in the first scan because the
    // Documents file already gives a host.
    registry->keys[std::string(mobaxterm_key)] = FakeKeyData{
        {{"Bookmarks",
          FakeKeyData{{}, {text_value("SubRep", "Reg"), text_value("reg", bookmark("reg.example"))}}}},
        {}};
    EXPECT_THAT(lines_of(import_scan_sources(places)),
                ElementsAre(SourceLine{ImportSourceKind::MobaXterm,
                                       at("Documents/MobaXterm/MobaXterm.ini"),
                                       {"docs|docs.example|22|user||-|-||"}}));

    // Now neither file holds a bookmark, so the search falls through to the registry.
    write_file(home / "Documents/MobaXterm/MobaXterm.ini", "[Bookmarks]\nSubRep=\n");
    // The last field is false, and the expected result has no "shut" host: such a subkey is
    // skipped.
    FakeKeyData closed{{}, {text_value("shut", bookmark("shut.example"))}, false};
    registry->keys[std::string(mobaxterm_key)].subkeys.push_back({"Bookmarks_2", closed});
    registry->keys[std::string(mobaxterm_key)].subkeys.push_back(
        {"Other", FakeKeyData{{}, {text_value("other", bookmark("other.example"))}}});
    // Added after the closed subkey and the one with another name, so finding "three" shows that
    // the loop goes on past both.
    registry->keys[std::string(mobaxterm_key)].subkeys.push_back(
        {"Bookmarks_3", FakeKeyData{{}, {text_value("three", bookmark("three.example"))}}});
    EXPECT_THAT(
        lines_of(import_scan_sources(places)),
        ElementsAre(SourceLine{ImportSourceKind::MobaXterm,
                               "HKEY_CURRENT_USER\\Software\\Mobatek\\MobaXterm",
                               {"reg|reg.example|22|user|Reg|-|-||", "three|three.example|22|user||-|-||"}}));

    // Without APPDATA only the Documents file and the registry are read.
    write_file(home / "AppData/MobaXterm/MobaXterm.ini",
               "[Bookmarks]\nappdata=" + bookmark("appdata.example") + "\n");
    // The file just written would win if it were still read, so a registry location shows that it
    // is not.
    places.appdata.reset();
    EXPECT_EQ(lines_of(import_scan_sources(places)).at(0).location,
              "HKEY_CURRENT_USER\\Software\\Mobatek\\MobaXterm");
}

TEST_F(Discovery, WinScpIniFileElseItsRegistryKey) {
    const std::string sessions = "HKEY_CURRENT_USER\\Software\\Martin Prikryl\\WinSCP 2\\Sessions";
    // Three sessions, of which one is expected. "Work/db%20one" splits into the folder "Work" and
    // the name "db one", and its Binary UserName converts to empty text, so the user field is
    // blank. The session with FSProtocol 5 and the one whose last field is false give no host.
    registry->keys[std::string(winscp_sessions_key)] = FakeKeyData{
        {{"Work/db%20one", FakeKeyData{{},
                                       {text_value("HostName", "db.example"), dword_value("PortNumber", 2222),
                                        RegistryValue{"UserName", RegistryType::Binary, {'a', 0}},
                                        dword_value("FSProtocol", 2)}}},
         {"ftp", FakeKeyData{{}, {text_value("HostName", "ftp.example"), dword_value("FSProtocol", 5)}}},
         {"closed", FakeKeyData{{}, {text_value("HostName", "closed.example")}, false}}},
        {}};
    // An ini file that reads but has no session must not keep the registry from being asked.
    write_file(home / "AppData/WinSCP.ini", "[Configuration]\nx=1\n");
    EXPECT_THAT(
        lines_of(import_scan_sources(places)),
        ElementsAre(SourceLine{ImportSourceKind::WinScp, sessions, {"db one|db.example|2222||Work|-|-||"}}));

    // As soon as the ini file gives a host, "db one" from the registry is gone: the two are
    // alternatives and are not merged.
    write_file(home / "AppData/WinSCP.ini", "[Sessions\\ini]\nHostName=ini.example\n");
    EXPECT_THAT(lines_of(import_scan_sources(places)),
                ElementsAre(SourceLine{
                    ImportSourceKind::WinScp, at("AppData/WinSCP.ini"), {"ini|ini.example|22|||-|-||"}}));
}

// Programs run under Wine keep their files in the Windows profile of the
// Wine prefix, where APPDATA (unset here) would point on Windows.
TEST_F(Discovery, WinScpAndMobaXtermUnderWine) {
    places.appdata.reset();
    const fs::path roaming = home / ".wine/drive_c/users/me/AppData/Roaming";
    places.wine_appdata = roaming;
    // Windows line ends, to show that no carriage return is left in the names and hosts that come
    // out.
    write_file(roaming / "WinSCP.ini",
               "[Configuration]\r\nx=1\r\n[Sessions\\wine]\r\nHostName=w.example\r\n");
    write_file(roaming / "MobaXterm/MobaXterm.ini", "[Bookmarks]\r\nmoba=" + bookmark("m.example") + "\r\n");
    EXPECT_THAT(lines_of(import_scan_sources(places)),
                ElementsAre(SourceLine{ImportSourceKind::MobaXterm,
                                       roaming.string() + "/MobaXterm/MobaXterm.ini",
                                       {"moba|m.example|22|user||-|-||"}},
                            SourceLine{ImportSourceKind::WinScp,
                                       roaming.string() + "/WinSCP.ini",
                                       {"wine|w.example|22|||-|-||"}}));

    // The profile's folder follows the prefix and the user name.
    kelvo::testing::EnvRestore home_variable("HOME"), prefix("WINEPREFIX"), user("USER");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("USER", "me", 1);
    ::unsetenv("WINEPREFIX");
    // With WINEPREFIX unset the prefix is .wine under HOME, which now points to the temporary
    // home. The EnvRestore objects stand before the first setenv so that they can put the old
    // values back.
    EXPECT_EQ(import_places_from_environment({}).wine_appdata, roaming);
    ::setenv("WINEPREFIX", "/opt/prefix", 1);
    // The variable replaces only the ~/.wine part; the rest of the path is the same. The folder
    // need not exist, since the path is only put together here.
    EXPECT_EQ(import_places_from_environment({}).wine_appdata,
              fs::path("/opt/prefix/drive_c/users/me/AppData/Roaming"));
}

TEST(RegistryValueText, TypesBecomeText) {
    auto bytes = [](std::initializer_list<int> list) {
        std::vector<std::uint8_t> out;
        for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
        return out;
    };
    // Strings are UTF-16 in little-endian order, so 'a', 0 is "a". The bytes 0x00, 0xD8 form the
    // lone surrogate 0xD800, which becomes U+FFFD. The Dword bytes 0xAE, 0x08 give 0x08AE, which
    // is 8 * 256 + 174 = 2222, and the big-endian case has the same bytes reversed. A Dword of
    // three bytes, a Binary and a Qword give empty text, and "%X%" is not expanded.
    const std::vector<std::pair<RegistryValue, std::string>> cases = {
        {registry_string_value("s", "caf\xC3\xA9 \xF0\x9F\x94\x91"), "caf\xC3\xA9 \xF0\x9F\x94\x91"},
        {{"s", RegistryType::String, bytes({'a', 0, 0, 0, 0, 0})}, "a"},
        {{"s", RegistryType::String, bytes({0x00, 0xD8, 'b', 0})},
         "\xEF\xBF\xBD"
         "b"},
        {{"s", RegistryType::ExpandString, bytes({'%', 0, 'X', 0, '%', 0})}, "%X%"},
        {{"m", RegistryType::MultiString, bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})}, "a\nb"},
        {{"d", RegistryType::Dword, bytes({0xAE, 0x08, 0, 0})}, "2222"},
        {{"d", RegistryType::Dword, bytes({0xAE, 0x08, 0})}, ""},
        {{"d", RegistryType::DwordBigEndian, bytes({0, 0, 0x08, 0xAE})}, "2222"},
        {{"d", RegistryType::Dword, bytes({0xFF, 0xFF, 0xFF, 0xFF})}, "4294967295"},
        {{"b", RegistryType::Binary, bytes({'2', 0})}, ""},
        {{"q", RegistryType::Qword, bytes({1, 0, 0, 0, 0, 0, 0, 0})}, ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(registry_value_text(value), text) << value.name;
}

TEST_F(Discovery, PuttySessionFilesStandForItsRegistryKey) {
    // Of the two UserName lines the first must win, and the line without "=" must do no harm to
    // the others.
    write_file(home / ".putty/sessions/web%20one",
               "HostName=web.example\nPortNumber=2200\nUserName=me\nUserName=late\n"
               "Protocol=ssh\nnot a value\n");
    // Has a HostName, yet is not expected as a host: PuTTY keeps its defaults under this name.
    write_file(home / ".putty/sessions/Default%20Settings", "HostName=default\n");
    write_file(home / ".putty/sessions/serial", "Protocol=serial\nHostName=ttyS0\n");
    // Opening a FIFO for reading normally waits for a writer, so a reader that opened every entry
    // would hang here. The folder below is the other entry that is not a regular file.
    make_fifo(home / ".putty/sessions/fifo");
    fs::create_directories(home / ".putty/sessions/folder");
    places.registry =
        std::make_shared<PuttyFileRegistry>(putty_sessions_dir(home.path(), places.config_home));
    EXPECT_THAT(lines_of(import_scan_sources(places)),
                ElementsAre(SourceLine{
                    ImportSourceKind::Putty, at(".putty/sessions"), {"web one|web.example|2200|me||-|-||"}}));

    // Once PuTTY has a folder under the configuration home, it keeps its sessions there.
    write_file(home / ".config/putty/sessions/xdg", "HostName=xdg.example\n");
    // The old folder still holds "web one". Its absence from the next scan shows that one folder
    // replaces the other.
    EXPECT_EQ(putty_sessions_dir(home.path(), places.config_home), home / ".config/putty/sessions");
    // The folder is chosen when the reader is built, so the existing one would go on reading
    // ~/.putty.
    places.registry =
        std::make_shared<PuttyFileRegistry>(putty_sessions_dir(home.path(), places.config_home));
    EXPECT_THAT(lines_of(import_scan_sources(places)),
                ElementsAre(SourceLine{
                    ImportSourceKind::Putty, at(".config/putty/sessions"), {"xdg|xdg.example|22|||-|-||"}}));
    // Only the sessions key exists on this system.
    EXPECT_EQ(places.registry->open(mobaxterm_key), nullptr);
    EXPECT_EQ(places.registry->open(winscp_sessions_key), nullptr);
}

TEST_F(Discovery, IncludeWordsBecomeFileTexts) {
    // Created in reverse, so the expected order "first", "second" has to come from the sorted
    // names. ".conf" comes before both because "." sorts before digits.
    write_file(home / ".ssh/config.d/20.conf", "second");
    write_file(home / ".ssh/config.d/10.conf", "first");
    // Matches "*.conf" with the star standing for nothing, and a leading dot does not hide it.
    write_file(home / ".ssh/config.d/.conf", "hidden");
    write_file(home / ".ssh/config.d/x.conf.bak", "no");
    // This folder and the pipe below fit the pattern by name, but neither gives a text.
    fs::create_directories(home / ".ssh/config.d/dir.conf");
    make_fifo(home / ".ssh/config.d/pipe.conf");
    write_file(home / "other", "other");
    write_file(home / "abs/file", "absolute");
    const std::optional<fs::path> h = home.path();
    EXPECT_THAT(ssh_config_include_files("config.d/*.conf", h), ElementsAre("hidden", "first", "second"));
    EXPECT_THAT(ssh_config_include_files("config.d/1*", h), ElementsAre("first"));
    EXPECT_THAT(ssh_config_include_files("~/other", h), ElementsAre("other"));
    EXPECT_THAT(ssh_config_include_files((home / "abs/file").string(), h), ElementsAre("absolute"));
    // Only "~/" means the home. With a backslash the word is neither that nor absolute, so it is
    // looked up as a file of that literal name under ~/.ssh.
    EXPECT_THAT(ssh_config_include_files("~\\other", h), IsEmpty());
    EXPECT_THAT(ssh_config_include_files("missing/*.conf", h), IsEmpty());
    EXPECT_THAT(ssh_config_include_files("config.d/", h), IsEmpty());
    // A FIFO is never opened for reading, so nothing waits for a writer.
    EXPECT_THAT(ssh_config_include_files("config.d/pipe.conf", h), IsEmpty());
    EXPECT_THAT(ssh_config_include_files("other", std::nullopt), IsEmpty());
}

TEST_F(Discovery, UnreadableFilesGiveNoSource) {
    // A complete session, but in UTF-16: the file is refused as a whole instead of being read in
    // part.
    write_file(home / "utf16.ini", test::utf16_le("[Sessions\\a]\r\nHostName=h\r\n"));
    make_fifo(home / "fifo");
    write_file(home / "empty.ini", "");
    EXPECT_EQ(import_source_file(ImportSourceKind::WinScp, home / "utf16.ini", home.path()), std::nullopt);
    EXPECT_EQ(import_source_file(ImportSourceKind::WinScp, home / "missing.ini", home.path()), std::nullopt);
    EXPECT_EQ(import_source_file(ImportSourceKind::OpenSsh, home / "fifo", home.path()), std::nullopt);
    // An empty file is read successfully and so gives a source without hosts, unlike the cases
    // above. It is the scan that drops it later.
    auto empty = import_source_file(ImportSourceKind::WinScp, home / "empty.ini", home.path());
    ASSERT_TRUE(empty);
    EXPECT_THAT(empty->hosts, IsEmpty());
}

TEST(ImportPaths, AbsoluteHereOrOnWindows) {
    for (const char* path : {"/etc/ssh/x", "C:\\keys\\id", "c:/keys/id", "\\\\server\\share\\id"})
        EXPECT_TRUE(import_path_absolute(path)) << path;
    // Each of these just misses a rule: "C:id" has no slash after the colon, "\\single" starts
    // with one backslash instead of two, and the "1" in the last one is not a drive letter.
    for (const char* path : {"keys/id", "C:id", "~/id", "", "\\single", "1:\\x"})
        EXPECT_FALSE(import_path_absolute(path)) << path;
}

class TailscaleRun : public ::testing::Test {
  protected:
    kelvo::testing::TempDir programs{"kelvo-tailscale"};
};

TEST_F(TailscaleRun, ThePrintedStatusOfTheFirstProgramThere) {
    // A candidate that exists but is a folder must be passed over like a missing one.
    fs::create_directories(programs / "folder");
    // The script exits with 3 unless its arguments are exactly "status --json", so getting the
    // fixture back also proves how the program is called.
    write_script(programs / "tailscale",
                 "[ \"$1 $2\" = 'status --json' ] || exit 3\ncat '" + tailscale_fixture.string() + "'");
    auto status = tailscale_status_json({programs / "none", programs / "folder", programs / "tailscale"});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, read_text_file(tailscale_fixture));
    EXPECT_EQ(tailscale_status_json({programs / "none"}), std::nullopt);
    EXPECT_EQ(tailscale_status_json({}), std::nullopt);
}

TEST_F(TailscaleRun, OutputLargerThanThePipeArrivesWhole) {
    std::string big = "{\"Peer\":{";
    // A Linux pipe holds 64 KiB by default, so with 200 KiB the script blocks until someone reads.
    // A runner that waited for the exit before reading would never get the end. The address parts
    // stay below 256 by dividing by 250: i = 251 gives 100.64.1.1.
    for (int i = 0; big.size() < 200 * 1024; ++i)
        big += fmt::format("{}\"n{:05}\":{{\"HostName\":\"host-{}\",\"TailscaleIPs\":[\"100.64.{}.{}\"]}}",
                           i ? "," : "", i, i, i / 250, i % 250);
    big += "}}";
    write_file(programs / "status.json", big);
    write_script(programs / "tailscale", "cat '" + (programs / "status.json").string() + "'");
    auto status = tailscale_status_json({programs / "tailscale"});
    ASSERT_TRUE(status);
    // Compared first so that a cut-off output shows up as two numbers, ahead of the very long
    // texts.
    EXPECT_EQ(status->size(), big.size());
    EXPECT_EQ(*status, big);
}

TEST_F(TailscaleRun, AFailingProgramGivesNothing) {
    // The output is well-formed, so only the exit status can be the reason for dropping it.
    write_script(programs / "stopped", "echo '{\"Peer\":{}}'\nexit 1");
    EXPECT_EQ(tailscale_status_json({programs / "stopped"}), std::nullopt);
    // "$$" is the shell's own process id, so this program ends by a signal and has no exit status.
    write_script(programs / "killed", "kill -9 $$");
    EXPECT_EQ(tailscale_status_json({programs / "killed"}), std::nullopt);
    write_file(programs / "not-executable", "{}");
    EXPECT_EQ(tailscale_status_json({programs / "not-executable"}), std::nullopt);
}

TEST_F(TailscaleRun, AProgramThatHangsIsKilledAndReaped) {
    const fs::path pid_file = programs / "pid";
    // The script notes its process id before it hangs, and exec lets sleep take over that same
    // process, so the id in the file is the one the runner has to kill.
    write_script(programs / "hangs", "echo $$ > '" + pid_file.string() + "'\nexec sleep 10");
    EXPECT_EQ(tailscale_status_json({programs / "hangs"}), std::nullopt);
    // Signal 0 delivers nothing and only asks whether the process exists. It would still succeed
    // for a zombie, so the failure below shows that the runner also waited for its child.
    const pid_t pid = std::stoi(read_text_file(pid_file));
    // Reaped, not left as a zombie: the process id no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kelvo::app::import
