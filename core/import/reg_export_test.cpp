/*
 * Checks the reader of registry exports from both ends: a whole PuTTY export run through
 * import_parse to finished hosts, and single values, keys and UTF-16 files given straight to the
 * reg_export functions. The sample export mixes sessions to keep with keys that look like sessions
 * but must be left out, so the short list of expected hosts tests the filtering as much as the
 * reading.
 */
#include "core/import/reg_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/import/import_parse.h"
#include "core/import/testing/host_lines.h"

namespace kelvo::imports {
namespace {

using test::host_lines;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An export of PuTTY's sessions key of the shape the registry editor writes
// (CRLF lines, a blank line between keys).
const std::string putty_export =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions]\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Default%20Settings]\r\n"
    "\"HostName\"=\"skipped\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\web%20one]\r\n"
    "\"Present\"=dword:00000001\r\n"
    "\"HostName\"=\"root@web.example\"\r\n"
    "\"PortNumber\"=dword:000008ae\r\n"
    "\"Protocol\"=\"ssh\"\r\n"
    "\"PublicKeyFile\"=\"C:\\\\Users\\\\me\\\\.ssh\\\\id \\\"work\\\".ppk\"\r\n"
    "\"Colours\"=hex:01,02,03,\\\r\n"
    "  04,05\r\n"
    "\"TerminalModes\"=\"CS7=A,CS8=A,DISCARD=A\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\telnet]\r\n"
    "\"HostName\"=\"t.example\"\r\n"
    "\"Protocol\"=\"telnet\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Web%20One]\r\n"
    "\"UserName\"=\"deploy\"\r\n"
    "\r\n"
    "[-HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\gone]\r\n"
    "\"HostName\"=\"gone.example\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\db\\deeper]\r\n"
    "\"HostName\"=\"not-a-session\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\SshHostKeys]\r\n"
    "\"ssh-ed25519@22:web.example\"=\"0x1234\"\r\n"
    "\r\n"
    "[hkey_current_user\\software\\simontatham\\putty\\sessions\\caf%C3%A9]\r\n"
    "\"HostName\"=\"cafe.example\"\r\n"
    "\"PortNumber\"=dword:00000000\r\n"
    "\"UserName\"=-\r\n"
    "\"Odd\"=dword:xyz\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\SimonTatham\\PuTTY\\Sessions\\machine]\r\n"
    "\"HostName\"=\"machine.example\"\r\n";

// "web one" is merged from two keys whose names differ in case: the second adds the user "deploy",
// which wins over the "root@" in the host name. The port 000008ae is 2222. The café key matches
// despite its lower-case path and keeps port 0, while its deleted user and its unreadable Dword
// add nothing. The default settings, the telnet session, the deleted key, the nested key and the
// one under the local machine give no host.
TEST(RegExport, PuttySessionsAsTheRegistryHoldsThem) {
    EXPECT_THAT(host_lines(import_parse(ImportSourceKind::Putty, putty_export)),
                ElementsAre("web one|web.example|2222|deploy||C:\\Users\\me\\.ssh\\id \"work\".ppk|-||",
                            "caf\xC3\xA9|cafe.example|0|||-|-||"));
}

TEST(RegExport, ValuesOfEveryKind) {
    const std::string text =
        "REGEDIT4\n"
        "[HKEY_CURRENT_USER\\K]\n"
        "@=\"default\"\n"
        "\"s\"=\"a\\\\b\\\"c\"\n"
        "\"d\"=dword:ffffffff\n"
        "\"x\"=hex(2):25,00,58,00,25,00,00,00\n"
        "\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
        "\"q\"=hex(b):01,00,00,00,00,00,00,00\n"
        "\"b\"=hex:61,\\\n"
        "  62\n"
        "\"cut\"=\"no end\n"
        "\"bad\"=hex:zz\n"
        "\"wide\"=\"caf\xC3\xA9 \xF0\x9F\x94\x91\"\n";
    const auto keys = reg_export_keys(text);
    // An assertion that stops the test, because the lines below index keys[0].
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].path, "HKEY_CURRENT_USER\\K");
    std::vector<std::string> shown;
    for (const auto& value : keys[0].values) shown.push_back(value.name + "=" + registry_value_text(value));
    // "cut" has no closing quote and "bad" has no hex digits, so both are missing while the value
    // after them is still read. The hex(2) bytes are UTF-16LE for "%X%", which is not expanded,
    // and the two strings of hex(7) come out divided by a line break. The Qword and the binary
    // value have no text form and show as empty.
    EXPECT_THAT(shown, ElementsAre("=default", "s=a\\b\"c", "d=4294967295", "x=%X%", "m=a\nb",
                                   "q=", "b=", "wide=caf\xC3\xA9 \xF0\x9F\x94\x91"));
    // Index 6 is "b". Its text is empty above, so the bytes are compared here: 61 and 62 must both
    // arrive although a continued line lies between them.
    EXPECT_EQ(keys[0].values[6].data, (std::vector<std::uint8_t>{'a', 'b'}));
}

TEST(RegExport, Utf16FilesAreExportsOnlyWithTheirHeader) {
    auto utf16 = [](std::string_view ascii) {
        std::string bytes = "\xFF\xFE";
        // An ASCII character in UTF-16LE is its own byte followed by a zero byte.
        for (char c : ascii) bytes += {c, '\0'};
        return bytes;
    };
    EXPECT_EQ(reg_export_utf16_text(utf16("Windows Registry Editor Version 5.00\r\n[K]\r\n")),
              "Windows Registry Editor Version 5.00\r\n[K]\r\n");
    // Another text in UTF-16 is still not read here.
    EXPECT_EQ(reg_export_utf16_text(utf16("[Sessions\\a]\r\nHostName=h\r\n")), std::nullopt);
    // The right header but no UTF-16 mark, so the text is not taken for a UTF-16 file.
    EXPECT_EQ(reg_export_utf16_text("Windows Registry Editor Version 5.00\r\n"), std::nullopt);
    // The key is read even without a header line, but it lies outside the sessions key and gives
    // no session.
    EXPECT_THAT(reg_export_putty_sessions("[HKEY_CURRENT_USER\\Software]\n"), IsEmpty());
}

}  // namespace
}  // namespace kelvo::imports
