/*
 * Tests the OpenSSH importer from whole texts down to its forward and host-port helpers, and also
 * the sniffing of a text's kind and the ini section reader. Include is tested without a disk:
 * no_files and files make resolvers that answer from memory. Hosts are compared as host_lines
 * text, in which the forwards come last.
 */
#include "core/import/ssh_config.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/import/ini.h"
#include "core/import/sniff.h"
#include "core/import/testing/host_lines.h"
#include "core/import/testing/settings_pages.h"

namespace kelvo::imports {
namespace {

using test::settings_pages;

using test::host_lines;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The resolver for texts without Include; it finds nothing for any word.
std::vector<std::string> no_files(std::string_view) {
    return {};
}

// Include words resolved from a table of texts.
IncludeResolver files(std::map<std::string, std::vector<std::string>, std::less<>> table) {
    // The table moves into the closure, so the resolver owns its texts and may outlive this call.
    // The map's std::less<> is what lets find take a string_view without building a string.
    return [table = std::move(table)](std::string_view word) {
        auto it = table.find(word);
        return it == table.end() ? std::vector<std::string>{} : it->second;
    };
}

// `hosts` holds the expected host_lines in order; an empty list means the text must give no host.
struct ConfigCase {
    const char* name;
    std::string text;
    std::vector<std::string> hosts;
};

TEST(ImportSshConfig, HostsFollowTheBlocksAndDefaults) {
    // Each row isolates one rule. In the port row "+0" reads as 0, while "x", 65536 and a missing
    // Port all end as 22.
    const std::vector<ConfigCase> cases = {
        {"two patterns share one block",
         "Host alpha beta\n  HostName 10.0.0.5\n",
         {"alpha|10.0.0.5|22|||-|-||", "beta|10.0.0.5|22|||-|-||"}},
        {"wild and negated patterns give no host",
         "Host web-*\nHostName a\nHost !bastion other\nHostName b\n"
         "Host db?\nHostName c\n",
         {}},
        {"no HostName: the pattern is the address", "Host db\nUser root\n", {"db|db|22|root||-|-||"}},
        {"%h is the pattern, no other token", "Host db\nHostName %h-vm.%d\n", {"db|db-vm.%d|22|||-|-||"}},
        {"port rule",
         "Host a\nPort 2222\nHost b\nPort x\nHost c\nHost d\nPort +0\nHost e\nPort 65536\n",
         {"a|a|2222|||-|-||", "b|b|22|||-|-||", "c|c|22|||-|-||", "d|d|0|||-|-||", "e|e|22|||-|-||"}},
        // A keyword alone is no line, so what follows stays in the block before.
        {"bare Host line", "Host a\nHost\nUser u\n", {"a|a|22|u||-|-||"}},
        {"IdentityFile none in any case",
         "Host a\nIdentityFile none\nHost b\nIdentityFile NONE\n",
         {"a|a|22|||-|-||", "b|b|22|||-|-||"}},
        {"the first IdentityFile of a block",
         "Host a\nIdentityFile ~/.ssh/one\nIdentityFile ~/.ssh/two\n",
         {"a|a|22|||~/.ssh/one|-||"}},
        {"first value in a block wins", "Host a\nUser first\nUser second\n", {"a|a|22|first||-|-||"}},
        {"later Host * wins, own value beats both",
         "Host *\nUser early\nPort 1\nHost *\nUser late\nHost own\nUser mine\nHost other\n",
         {"own|own|1|mine||-|-||", "other|other|1|late||-|-||"}},
        {"own value beats a default given later",
         "Host own\nUser mine\nHost *\nUser all\n",
         {"own|own|22|mine||-|-||"}},
        {"lines before the first Host are defaults",
         "User lead\nIdentityFile ~/k\nHost a\n",
         {"a|a|22|lead||~/k|-||"}},
        {"* beside other patterns gives no defaults", "Host * !db\nUser x\nHost a\n", {"a|a|22|||-|-||"}},
        {"options after Match reach no host",
         "Host a\nMatch host a\nUser m\nHostName z\n",
         {"a|a|22|||-|-||"}},
        {"separators: blank, equals, both",
         "Host a\nUser=u1\nPort = 2200\nHostName\t=\th\n",
         {"a|h|2200|u1||-|-||"}},
        {"keywords in any case", "HOST a\nhostname H\nUSER U\n", {"a|H|22|U||-|-||"}},
        {"a later # is part of the value", "# comment\nHost a\nUser u # note\n", {"a|a|22|u # note||-|-||"}},
        {"quoted value splits into patterns",
         "Host \"my server\"\n",
         {"my|my|22|||-|-||", "server|server|22|||-|-||"}},
        {"quotes inside a value stay", "Host a\nUser \"x\"y\"\n", {"a|a|22|x\"y||-|-||"}},
        // ssh itself reads the line; this reader keeps no byte order mark in mind.
        {"byte order mark before the first Host", "\xEF\xBB\xBFHost a\nHost b\n", {"b|b|22|||-|-||"}},
        {"CRLF line ends", "Host a\r\nUser u\r\n", {"a|a|22|u||-|-||"}},
        {"empty text", "", {}},
    };
    // The row's name is streamed so that a failure tells which rule broke.
    for (const auto& c : cases) EXPECT_EQ(host_lines(import_ssh_config(c.text, no_files)), c.hosts) << c.name;
}

TEST(ImportSshConfig, ForwardsOwnFirstThenDefaultsOnePerLocalPort) {
    const std::string text =
        "Host *\nLocalForward 80 default:80\nLocalForward 9000 default:9000\n"
        "Host a\nLocalForward 80 localhost:80\nLocalForward 80 second:81\nLocalForward 443 [fe80::1]:443\n"
        "LocalForward 5 /tmp/socket\n";
    // The host's own lines come first: 80 to localhost is taken, "second:81" loses because local
    // port 80 is in use, 443 is taken and the socket path is dropped. Of the defaults, 80 is in
    // use already, so only 9000 is added.
    EXPECT_THAT(host_lines(import_ssh_config(text, no_files)),
                ElementsAre("a|a|22|||-|-||80>localhost:80,443>fe80::1:443,9000>default:9000"));
}

TEST(ImportSshConfig, LocalForwardValues) {
    // "-" stands for a value that gives no forward. Signs before ports are accepted and words
    // after the second are ignored, so "+8080 db:+22 extra words" gives 8080>db:22.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"80 localhost:80", "80>localhost:80"},
        {"127.0.0.1:543 127.0.0.1:543", "543>127.0.0.1:543"},
        {"[::1]:443 [fe80::1]:443", "443>fe80::1:443"},
        {"8080 db/5432", "8080>db:5432"},
        {"+8080 db:+22 extra words", "8080>db:22"},
        {"80 127.0.0.1:0", "-"},
        {"0 host:80", "-"},
        {"80 /tmp/socket", "-"},
        {"80 :22", "-"},
        {"80", "-"},
        {"", "-"},
        {"80 host", "-"},
        {"80 [::1]", "-"},
        {"x:y host:22", "-"},
        {"65536 host:22", "-"},
    };
    for (const auto& [value, expected] : cases) {
        auto forward = ssh_config_local_forward(value);
        const std::string got =
            forward ? fmt::format("{}>{}:{}", forward->local_port, forward->remote_host, forward->remote_port)
                    : "-";
        EXPECT_EQ(got, expected) << value;
    }
}

// A text that opens with a bracket never falls back to the last colon: "[::1]x:22" gives nothing
// although ":22" follows.
TEST(ImportSshConfig, SplitHostPort) {
    using Pair = std::optional<std::pair<std::string_view, std::string_view>>;
    EXPECT_EQ(split_host_port("[::1]:22"), (Pair{{"::1", "22"}}));
    EXPECT_EQ(split_host_port("[::1]:"), (Pair{{"::1", ""}}));
    EXPECT_EQ(split_host_port("[::1]"), Pair{});
    EXPECT_EQ(split_host_port("[::1]x:22"), Pair{});
    EXPECT_EQ(split_host_port("fe80::1:22"), (Pair{{"fe80::1", "22"}}));
    EXPECT_EQ(split_host_port("a/b/22"), (Pair{{"a/b", "22"}}));
    EXPECT_EQ(split_host_port("host"), Pair{});
}

TEST(ImportSshConfig, IncludedBlocksFollowInReadingOrder) {
    auto resolve = files({
        {"config.d/*", {"Host d1\n", "Host d2\n"}},
        {"extra", {"User lead-in\nHost e\n"}},
    });
    // The included text's leading lines join the block that was last.
    const std::string text = "Host a\nInclude config.d/* missing extra\nHost b\n";
    // d2 gets the user "lead-in" because "extra" starts with a User line while d2's block is the
    // last one. The word "missing" resolves to no texts and changes nothing.
    EXPECT_THAT(host_lines(import_ssh_config(text, resolve)),
                ElementsAre("a|a|22|||-|-||", "d1|d1|22|||-|-||", "d2|d2|22|lead-in||-|-||", "e|e|22|||-|-||",
                            "b|b|22|||-|-||"));
}

TEST(ImportSshConfig, IncludeStopsFiveLevelsDown) {
    // Each level names the next one; the sixth level is never read.
    std::map<std::string, std::vector<std::string>, std::less<>> table;
    // The table goes on to level6, so a chain that ends at h5 is stopped by the depth limit and
    // not by a missing text.
    for (int level = 1; level <= 6; ++level)
        table[fmt::format("level{}", level)] = {fmt::format("Host h{}\nInclude level{}\n", level, level + 1)};
    // The parser is called directly because the leftover "include" option checked below doesn't
    // show in the imported hosts.
    std::vector<SshConfigBlock> blocks;
    ssh_config_parse_lines("Include level1\n", files(table), blocks, 0);
    // An ASSERT, since back() and front() below need a list that isn't empty.
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks.back().patterns, std::vector<std::string>{"h5"});
    // Past the limit the line is an ordinary option.
    EXPECT_EQ(blocks.back().options.at("include"), "level6");
    // An Include that was followed leaves no option behind.
    EXPECT_EQ(blocks.front().options.count("include"), 0u);
}

TEST(ImportSshConfig, AnIncludeThatNamesItselfEnds) {
    auto resolve = files({{"self", {"Host loop\nInclude self\n"}}});
    // The top text adds no host; the texts read at depths 1 to 5 add one "loop" each, and equal
    // hosts aren't merged.
    EXPECT_EQ(import_ssh_config("Include self\n", resolve).size(), 5u);
}

TEST(ImportSniff, MarkersAnywhereInOrder) {
    const std::string pages = settings_pages(4000);
    // Makes sure the pages are long enough to put the marker far into the text; with short pages
    // that row would prove little.
    ASSERT_GT(pages.size(), 139'000u);
    // The rows with two markers show that rank decides, not position: FileZilla beats a section
    // before it, and Bookmarks beats Sessions. Section markers are case-sensitive, and
    // "[Sessions]" without the backslash is none.
    const std::vector<std::pair<std::string, ImportSourceKind>> cases = {
        {"<?xml?><FileZilla3>", ImportSourceKind::FileZilla},
        {"[Bookmarks]\n[Sessions\\a]\n", ImportSourceKind::MobaXterm},
        {"[Sessions\\a]\n<FileZilla3", ImportSourceKind::FileZilla},
        {"[Sessions\\a]\n", ImportSourceKind::WinScp},
        {"[Sessions]\n", ImportSourceKind::OpenSsh},
        {"[bookmarks]\n", ImportSourceKind::OpenSsh},
        {"", ImportSourceKind::OpenSsh},
        // Far into the text, as in a real WinSCP.ini or MobaXterm.ini.
        {pages + "[Sessions\\x]\r\nHostName=h\r\n", ImportSourceKind::WinScp},
        {settings_pages(100) + "[Bookmarks_1]\r\n", ImportSourceKind::MobaXterm},
        {std::string(5000, 'x') + "<FileZilla3>", ImportSourceKind::FileZilla},
        {"\xEF\xBB\xBF  [Sessions\\x]\n", ImportSourceKind::WinScp},
        // A section starts a line; inside a value or a comment it is no marker.
        {"Host a\n# copied from [Bookmarks]\n", ImportSourceKind::OpenSsh},
        {"x=[Bookmarks]\n[Sessions\\a]\n", ImportSourceKind::WinScp},
        // A registry export holds PuTTY's sessions.
        {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n",
         ImportSourceKind::Putty},
        {"\xEF\xBB\xBFREGEDIT4\n", ImportSourceKind::Putty},
        {"Host reg\nWindows Registry Editor Version 5.00\n", ImportSourceKind::OpenSsh},
    };
    // Some texts are over 139,000 characters long, so a failure prints only the first 40.
    for (const auto& [text, kind] : cases) EXPECT_EQ(import_sniff(text), kind) << text.substr(0, 40);
}

TEST(IniSections, LinesSectionsAndEntries) {
    // The byte order mark before "again" is a literal of its own because the "a" would otherwise
    // be read as another hex digit of \xBF. The entry before the first section, the ";" line, the
    // line without "=" and the unclosed "[" must all leave nothing.
    const std::string text =
        "lead=ignored\n"
        "\xEF\xBB\xBF\xEF\xBB\xBF[One]\r\n"
        "  key = value  \n"
        "; comment=1\n"
        "no equals sign\n"
        "#hash=entry\n"
        "\xEF\xBB\xBF"
        "again=a=b\n"
        "[]\n"
        "[ spaced ]\n"
        "[One]\n"
        "key=\n"
        "[\n";
    // The second [One] stays a section of its own instead of joining the first. Blanks are trimmed
    // around keys and values but kept inside brackets, and only the first "=" divides, so "again"
    // has the value "a=b".
    const std::vector<IniSection> expected = {
        {"One", {{"key", "value"}, {"#hash", "entry"}, {"again", "a=b"}}},
        {"", {}},
        {" spaced ", {}},
        {"One", {{"key", ""}}},
    };
    EXPECT_EQ(ini_sections(text), expected);
    EXPECT_THAT(ini_sections(""), IsEmpty());
}

}  // namespace
}  // namespace kelvo::imports
