/*
 * Checks name decoding and both session importers with small tables of input. Hosts are compared
 * as host_lines text, which starts with label, address, port, user, folder and key file, "-"
 * meaning no key file. Sessions that must be skipped sit among the good ones, so a wrongly kept
 * one shows up as an extra line.
 */
#include "core/import/sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/import/ini.h"
#include "core/import/testing/host_lines.h"

namespace kelvo::imports {
namespace {

using test::host_lines;
using ::testing::ElementsAre;

// Broken escapes stay as they are and decoding runs once: "%%41" keeps its first percent sign and
// gives "%A", while "%2541" gives "%41", not "A". The last row shows that a byte order mark is
// dropped only at the front.
TEST(PercentDecodeName, BytesThenLossyUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%41", "A"},
        {"a%4", "a%4"},
        {"%zz", "%zz"},
        {"%", "%"},
        {"%C3%A9", "\xC3\xA9"},
        {"%c3%a9", "\xC3\xA9"},
        {"%FF", "\xEF\xBF\xBD"},
        {"Default%20Settings", "Default Settings"},
        {"%%41", "%A"},
        {"%2541", "%41"},
        // The mark WinSCP puts before a name it stored as UTF-8.
        {"%EF%BB%BF%D0%A6%D0%9E%D0%94/web", "\xD0\xA6\xD0\x9E\xD0\x94/web"},
        {"\xEF\xBB\xBFlab", "lab"},
        {"a%EF%BB%BF", "a\xEF\xBB\xBF"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(percent_decode_name(text), expected) << text;
}

// Five sessions must vanish besides the default settings' rule: none of "empty", "telnet", "caps"
// and "no-host" gives a host, nor does the decoded "Default Settings". An address left empty by
// "u@" is still a host.
TEST(ImportPutty, SessionsByTheirValues) {
    const std::vector<PuttySession> sessions = {
        {"Default%20Settings", {{"HostName", "skipped"}}},
        {"empty", {}},
        {"web%20one", {{"HostName", " web.example "}, {"PortNumber", "2222"}, {"UserName", "admin"}}},
        {"no-protocol", {{"HostName", "a"}, {"Protocol", "  "}}},
        {"telnet", {{"HostName", "b"}, {"Protocol", "telnet"}}},
        {"caps", {{"HostName", "c"}, {"Protocol", "SSH"}}},
        {"user-part", {{"HostName", "root@d"}, {"Protocol", "ssh"}}},
        {"own-user-wins", {{"HostName", "root@e"}, {"UserName", "deploy"}}},
        {"two-ats", {{"HostName", "a@b@f"}}},
        {"empty-address", {{"HostName", "u@"}}},
        {"no-host", {{"UserName", "x"}}},
        {"port-zero", {{"HostName", "g"}, {"PortNumber", "0"}}},
        {"port-big", {{"HostName", "h"}, {"PortNumber", "70000"}}},
        {"port-text", {{"HostName", "i"}, {"PortNumber", "ssh"}}},
        {"key", {{"HostName", "j"}, {"PublicKeyFile", "C%3A%5Ckeys%5Cid.ppk"}}},
    };
    // Port 0 is kept, whereas 70000 and "ssh" fall back to 22. "a@b@f" splits at its last @, which
    // makes the user "a@b".
    EXPECT_THAT(host_lines(import_putty_sessions(sessions)),
                ElementsAre("web one|web.example|2222|admin||-|-||", "no-protocol|a|22|||-|-||",
                            "user-part|d|22|root||-|-||", "own-user-wins|e|22|deploy||-|-||",
                            "two-ats|f|22|a@b||-|-||", "empty-address||22|u||-|-||", "port-zero|g|0|||-|-||",
                            "port-big|h|22|||-|-||", "port-text|i|22|||-|-||",
                            "key|j|22|||C%3A%5Ckeys%5Cid.ppk|-||"));
}

TEST(ImportWinScp, SectionsOfTheIniFile) {
    // The adjacent literals join into one ini text, so the section reader is tested along with the
    // importer. The port "+2200" carries a sign on purpose: it must still read as 2200.
    const std::string ini =
        "[Configuration]\nHostName=not-a-session\n"
        "[Sessions\\Work/Servers/db%20one]\nHostName=db.example\nUserName=dba\nPortNumber=+2200\n"
        "[Sessions\\Work//db]\nHostName=root@db2\n"
        "[Sessions\\Work/]\nHostName=w\n"
        "[Sessions\\]\nHostName=bare\n"
        "[Sessions\\Work/Default%20Settings]\nHostName=skipped\n"
        "[Sessions\\ftp]\nHostName=f\nFSProtocol=5\n"
        "[Sessions\\scp]\nHostName=s\nFSProtocol=0\n"
        "[Sessions\\sftp]\nHostName=t\nFSProtocol=2\n"
        "[Sessions\\blank-proto]\nHostName=u\nFSProtocol=\n"
        "[Sessions\\text-proto]\nHostName=v\nFSProtocol=webdav\n"
        "[Sessions\\big-proto]\nHostName=x\nFSProtocol=256\n"
        "[Sessions\\empty]\n"
        "[Sessions\\nohost]\nUserName=x\n"
        "[Sessions\\key]\nHostName=k\nPublicKeyFile=C%3A%5Ckeys%5Cid.ppk\n"
        "[Sessions\\%EF%BB%BF%D0%A6%D0%9E%D0%94/dc]\nHostName=dc\n";
    // ElementsAre checks count and order, so the skipped sections must leave nothing behind.
    // "[Sessions\Work/]" and "[Sessions\]" still give hosts, with empty labels, and the doubled
    // slash in "Work//db" adds no empty folder.
    EXPECT_THAT(host_lines(import_winscp_sessions(ini_sections(ini))),
                ElementsAre("db one|db.example|2200|dba|Work/Servers|-|-||", "db|db2|22|root|Work|-|-||",
                            "|w|22||Work|-|-||", "|bare|22|||-|-||", "scp|s|22|||-|-||", "sftp|t|22|||-|-||",
                            "blank-proto|u|22|||-|-||", "text-proto|v|22|||-|-||", "big-proto|x|22|||-|-||",
                            "key|k|22|||C:\\keys\\id.ppk|-||", "dc|dc|22||\xD0\xA6\xD0\x9E\xD0\x94|-|-||"));
}

}  // namespace
}  // namespace kelvo::imports
