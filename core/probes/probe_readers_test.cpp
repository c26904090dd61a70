// The readers of the probe scripts' output and the remote path rules.

#include <gtest/gtest.h>

#include <limits>

#include "core/probes/load_sample.h"
#include "core/probes/os_probe.h"
#include "core/probes/session_probes.h"
#include "core/probes/settings_hash.h"

namespace kelvo::probes {
namespace {

using std::nullopt;

// Each text is parsed on its own, and a figure that `expected` does not name must come back empty.
TEST(HostStatsParse, EachKeyByItsOwnRule) {
    struct Case {
        const char* text;
        HostStats expected;
    };
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // The cpu figure takes whole numbers only, so 12.5 and -1 give nothing. In the mem line with
    // two huge numbers the second is one above the 64-bit maximum and is lost alone, while the
    // total stays. An uptime of 1e400 overflows to infinity and saturates, but the word "inf" is
    // refused as text.
    const Case cases[] = {
        {"cpu=1000", {.cpu_percent = 100.0}},
        {"cpu=1500", {.cpu_percent = 100.0}},
        {"cpu=123", {.cpu_percent = 12.3}},
        {"cpu=12.5", {}},
        {"cpu=-1", {}},
        {"  cpu=500  ", {.cpu_percent = 50.0}},
        {"cpu =500", {}},
        {"CPU=500", {}},
        {"cores=0", {}},
        {"cores=+4", {.cores = 4}},
        {"cores=4294967295", {.cores = 4294967295u}},
        {"cores=4294967296", {}},
        {"cores=+", {}},
        {"cores=", {}},
        {"mem=1024", {.mem_total = 1024}},
        {"mem=", {}},
        {"mem=1.6e+10 1.6e+10", {}},
        {"mem=2048   1024", {.mem_total = 2048, .mem_available = 1024}},
        {"mem=18446744073709551615 18446744073709551616", {.mem_total = max}},
        {"disk=100 40", {.disk_total = 100, .disk_free = 40}},
        {"disk=x 40", {.disk_free = 40}},
        {"uptime=12345.67", {.uptime_secs = 12345}},
        {"uptime=-3", {.uptime_secs = 0}},
        {"uptime=1e3", {.uptime_secs = 1000}},
        {"uptime=1e400", {.uptime_secs = max}},
        {"uptime=abc", {}},
        {"uptime=inf", {}},
        {"load=", {}},
        {"load=0.25 0.1", {.load1 = 0.25}},
        {"load=nan", {}},
        {"no equals sign", {}},
        {"other=5", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_host_stats(c.text), c.expected);
    }
}

// In the last check the second mem line has no available figure, so the 5 read from the first line
// must disappear as well.
TEST(HostStatsParse, LastLineWinsAndABadValueClears) {
    EXPECT_EQ(parse_host_stats("cpu=500\ncpu=x\n"), HostStats{});
    EXPECT_EQ(parse_host_stats("cores=2\ncores=8\n"), HostStats{.cores = 8});
    EXPECT_EQ(parse_host_stats("mem=10 5\nmem=20\n"), HostStats{.mem_total = 20});
}

TEST(HostStatsParse, LineEndingsWithCarriageReturnsReadTheSame) {
    const std::string lf = "cpu=42\ncores=2\nmem=2048 1024\nuptime=77.5\nload=0.50\ndisk=300 100\n";
    std::string crlf;
    // Built from the first text, so the two inputs differ in nothing but their line endings.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Values stand in the field order of HostStats: 42 per mille reads as 4.2 percent, and an
    // uptime of 77.5 is cut to 77.
    const HostStats expected{4.2, 2, 2048, 1024, 300, 100, 77, 0.5};
    EXPECT_EQ(parse_host_stats(lf), expected);
    EXPECT_EQ(parse_host_stats(crlf), expected);
}

// The expected values give the id, the family and the display name, in that order.
TEST(RemoteOsParse, OsReleaseAndKernelNames) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<model::HostOs> expected;
    };
    // One byte over the 40 that an id may have.
    const std::string long_id(41, 'a');
    // An ID with a blank, a non-ASCII letter or 41 bytes must give way to the kernel line, while
    // an empty ID is passed over for a later one. Quotes are removed and capitals lowered before
    // the id is stored.
    const Case cases[] = {
        {"ubuntu",
         "ID=ubuntu\nID_LIKE=debian\nPRETTY_NAME=\"Ubuntu 22.04.3 "
         "LTS\"\n\nKELVO_KERNEL=Linux\nKELVO_MACOS=\n",
         model::HostOs{"ubuntu", "debian", "Ubuntu 22.04.3 LTS"}},
        {"first like word", "ID=rocky\nID_LIKE=\"rhel centos fedora\"\nNAME=Rocky\n",
         model::HostOs{"rocky", "rhel", "Rocky"}},
        {"like equals id", "ID=arch\nID_LIKE=arch\n", model::HostOs{"arch", nullopt, "arch"}},
        {"quoted capitals", "ID='Arch'\n", model::HostOs{"arch", nullopt, "arch"}},
        {"empty id then later", "ID=\nNAME=Alpine Linux\nID=alpine\n",
         model::HostOs{"alpine", nullopt, "Alpine Linux"}},
        {"id with blank", "ID=\"my os\"\nKELVO_KERNEL=Linux\n", model::HostOs{"linux", nullopt, "Linux"}},
        {"id not ascii", "ID=débian\nKELVO_KERNEL=Linux\n", model::HostOs{"linux", nullopt, "Linux"}},
        {"id too long", "ID=" + long_id + "\nKELVO_KERNEL=Linux\n", model::HostOs{"linux", nullopt, "Linux"}},
        {"macos", "\nKELVO_KERNEL=Darwin\nKELVO_MACOS=14.2\n", model::HostOs{"macos", nullopt, "macOS 14.2"}},
        {"macos without version", "\nKELVO_KERNEL=Darwin\nKELVO_MACOS=\n",
         model::HostOs{"macos", nullopt, "macOS"}},
        {"freebsd", "\nKELVO_KERNEL=FreeBSD\n", model::HostOs{"freebsd", nullopt, "FreeBSD"}},
        {"kernel in lower case", "\nKELVO_KERNEL=linux\n", nullopt},
        {"unknown kernel", "\nKELVO_KERNEL=AIX\n", nullopt},
        {"nothing", "", nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_remote_os(c.text), c.expected);
    }
}

TEST(RemoteOsParse, NameLosesControlCharactersAndStopsAt80) {
    // The name holds two escape characters and U+009B, a control character that takes two bytes in
    // UTF-8.
    auto os = parse_remote_os("ID=x\nPRETTY_NAME=\"\x1b[31mRed\x1b[0m \xc2\x9bOS\"\n");
    ASSERT_TRUE(os);
    // Only the control characters themselves go; the printable rest of each escape sequence stays
    // as plain text.
    EXPECT_EQ(os->name, "[31mRed[0m OS");
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "\xd0\xaf";  // a two-byte letter
    os = parse_remote_os("ID=x\nNAME=" + long_name + "\n");
    ASSERT_TRUE(os);
    // 160 bytes are 80 letters, which shows that the limit counts characters and does not cut one
    // in half.
    EXPECT_EQ(os->name, long_name.substr(0, 160));
}

TEST(ShellName, LastComponentOfTheFirstLine) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // The table below keeps pointers into these two strings, so they must outlive it. Their names
    // are 40 and 41 bytes long, on either side of the limit.
    const std::string name40(40, 'z');
    const std::string path41 = "/bin/" + std::string(41, 'z');
    // A path that ends in a slash has an empty last component and gives none. Blanks around the
    // first line are trimmed, but one inside the name rejects it, as does a non-ASCII letter.
    const Case cases[] = {
        {"/bin/bash\n", "bash"},
        {"zsh\n", "zsh"},
        {"  /usr/bin/fish  \r\nsecond\n", "fish"},
        {"\n", nullopt},
        {"", nullopt},
        {"/usr/bin/\n", nullopt},
        {name40.c_str(), name40},
        {path41.c_str(), nullopt},
        {"/bin/my shell\n", nullopt},
        {"/bin/bäsh\n", nullopt},
        {"/opt/sh-5.2_x\n", "sh-5.2_x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell_name_of(c.text), c.expected);
    }
}

TEST(WorkingDirectory, OnlyAnAbsoluteLineWithStatusZero) {
    struct Case {
        ssh::ExecOutput output;
        std::optional<std::string> expected;
    };
    // A missing exit status counts as a failure, just like status 1. The line ending is removed
    // while a blank inside the path is kept, and the relative "tmp" is refused even with status 0.
    const Case cases[] = {
        {{"/tmp\n", "", 0}, "/tmp"},  {{"/home/u dir\r\n", "", 0}, "/home/u dir"},
        {{"/tmp\n", "", 1}, nullopt}, {{"/tmp\n", "", nullopt}, nullopt},
        {{"tmp\n", "", 0}, nullopt},  {{"", "", 0}, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.stdout_bytes);
        EXPECT_EQ(cwd_of(c.output), c.expected);
    }
}

// SipHash takes its input in blocks of eight bytes. The inputs of 1, 8 and 23 bytes cover a
// partial block alone, exactly one full block, and two full blocks with seven bytes left over.
TEST(SettingsHash, SipHash13WithZeroKeys) {
    // Reference values from an independent SipHash-1-3 with both keys zero.
    EXPECT_EQ(siphash13("a"), 0x407448d2b89b1813ull);
    EXPECT_EQ(siphash13("abcdefgh"), 0x3f7b849c0b8e35eaull);
    EXPECT_EQ(siphash13("hello, world 0123456789"), 0x27deb763fc0fec18ull);
}

TEST(SettingsHash, EveryConnectionSettingCounts) {
    ssh::StatsTarget base{"h.example", 22, {"root", "pw", ssh::ConnectKey{{}, "k", "PRIVATE", nullopt}}};
    const auto hash = connection_settings_hash(base);
    // Equal settings must hash equally, or a pooled connection would not be found fit for reuse.
    EXPECT_EQ(connection_settings_hash(base), hash);
    // Seven copies, each changed in one setting below; the index printed on a failure tells which
    // one went unnoticed.
    std::vector<ssh::StatsTarget> changed(7, base);
    changed[0].address = "g.example";
    changed[1].port = 2222;
    changed[2].credentials.username = "admin";
    changed[3].credentials.password = nullopt;
    changed[4].credentials.key->private_key = "OTHER";
    // The base has no passphrase, so this checks that an empty one hashes differently from none.
    changed[5].credentials.key->passphrase = "";
    changed[6].credentials.key = nullopt;
    for (std::size_t i = 0; i < changed.size(); ++i)
        EXPECT_NE(connection_settings_hash(changed[i]), hash) << i;
    // The 0xFF after each text keeps a moved boundary from hashing the same.
    ssh::StatsTarget a{"ab", 22, {"c", nullopt, nullopt}};
    // Both targets spread the letters "abc" over address and username, with the boundary moved by
    // one letter.
    ssh::StatsTarget b{"a", 22, {"bc", nullopt, nullopt}};
    EXPECT_NE(connection_settings_hash(a), connection_settings_hash(b));
    // The key's label and id are not connection settings.
    auto relabelled = base;
    // Renaming a saved key must leave the hash alone, so that the pooled connection stays in use.
    relabelled.credentials.key->label = "renamed";
    EXPECT_EQ(connection_settings_hash(relabelled), hash);
}

}  // namespace
}  // namespace kelvo::probes
