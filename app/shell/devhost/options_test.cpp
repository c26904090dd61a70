/*
 * Checks both halves of the options code: arguments to DevhostOptions, and DevhostOptions to the
 * platform the application is launched with. The parser test builds its variants from one good
 * list, while the platform test fills the structs by hand, so it does not depend on parsing. Unset
 * options are compared with platform_system() itself rather than with fixed values, which keeps
 * the test valid on machines whose system values differ.
 */
#include "app/shell/devhost/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::app::shell::devhost {
namespace {

TEST(DevhostOptions, ReadsFlagsAndRefusesBadOnes) {
    const std::string token = "0123456789abcdef";
    const std::vector<std::string> good = {"--port", "0", "--ui-dir", "ui/dist", "--data-dir", "/tmp/d"};
    const auto options = parse_options(good, token);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->token, token);
    EXPECT_EQ(options->ui_dir, "ui/dist");
    EXPECT_EQ(options->data_dir, std::filesystem::path("/tmp/d"));
    // An absent flag stays unset rather than empty, which is how devhost_platform knows to keep
    // the system's value.
    EXPECT_FALSE(options->cloud_server);

    std::vector<std::string> cloud = good;
    // The two cloud flags are added together because either one alone is refused, as two of the
    // bad cases show.
    cloud.insert(cloud.end(), {"--cloud-server", "https://127.0.0.1:4443", "--cloud-ca", "/tmp/ca.pem"});
    const auto with_cloud = parse_options(cloud, token);
    ASSERT_TRUE(with_cloud) << with_cloud.error();
    EXPECT_EQ(with_cloud->cloud_server, "https://127.0.0.1:4443");
    EXPECT_EQ(with_cloud->cloud_ca, std::filesystem::path("/tmp/ca.pem"));

    EXPECT_EQ(options->tailscale, std::nullopt);
    std::vector<std::string> with_tailscale = good;
    with_tailscale.insert(with_tailscale.end(), {"--tailscale", "/opt/fake/tailscale"});
    EXPECT_EQ(parse_options(with_tailscale, token)->tailscale, std::filesystem::path("/opt/fake/tailscale"));

    struct Bad {
        std::vector<std::string> args;
        std::string token;
    };
    // Where an entry passes the full token, the arguments are at fault; the entries with "short"
    // and "" have good arguments and fail on the token's length.
    const std::vector<Bad> bad = {
        {{"--port", "65536", "--ui-dir", "d"}, token},
        {{"--port", "8x", "--ui-dir", "d"}, token},
        {{"--ui-dir", "d"}, token},
        {{"--port", "0", "--ui-dir", "d"}, "short"},
        {{"--port", "0", "--ui-dir", "d"}, ""},
        {{"--port", "0"}, token},
        {{"--port", "0", "--ui-dir"}, token},
        {{"--port", "0", "--ui-dir", "d", "--verbose", "1"}, token},
        {{"--port", "0", "--ui-dir", "d", "--cloud-server", "https://127.0.0.1:1"}, token},
        {{"--port", "0", "--ui-dir", "d", "--cloud-ca", "/tmp/ca.pem"}, token},
        // The command line is the one place every local account can read.
        {{"--port", "0", "--token", token, "--ui-dir", "d"}, token},
    };
    // Every entry has at least two arguments, so printing args[1] stays in range; a new case must
    // keep to that.
    for (const auto& c : bad) EXPECT_FALSE(parse_options(c.args, c.token)) << c.args[1] << " " << c.token;
}

// What the flags name replaces the system's part; the rest stays the
// system's, but the program file, which only an update target gives.
TEST(DevhostOptions, ThePlatformTheApplicationIsLaunchedWith) {
    const auto system = state::platform_system();
    // The port, token and ui folder stay at their defaults, since devhost_platform does not read
    // them.
    DevhostOptions plain;
    const auto bare = devhost_platform(plain);
    // With no flags, the cloud address, opener, Tailscale list and update key must equal the
    // system's.
    EXPECT_EQ(bare.cloud.address, system.cloud.address);
    EXPECT_EQ(bare.cloud.ca_file, std::nullopt);
    EXPECT_EQ(bare.opener, system.opener);
    EXPECT_EQ(bare.tailscale, system.tailscale);
    EXPECT_EQ(bare.update.public_key, system.update.public_key);
    EXPECT_EQ(bare.update.program_file, std::nullopt) << "the devhost would replace its own executable";
    EXPECT_TRUE(bare.trash);

    DevhostOptions all;
    all.cloud_server = "https://127.0.0.1:4443";
    all.cloud_ca = "/tmp/ca.pem";
    all.opener = "/tmp/recorder.sh";
    all.tailscale = "/opt/fake/tailscale";
    all.update_key = "a2V5";
    all.update_target = "/tmp/bin/kelvo";
    const auto named = devhost_platform(all);
    EXPECT_EQ(named.cloud.address, "https://127.0.0.1:4443");
    EXPECT_EQ(named.cloud.ca_file, std::filesystem::path("/tmp/ca.pem"));
    EXPECT_EQ(named.opener, "/tmp/recorder.sh");
    // The named program becomes the whole list, replacing the system's candidates instead of
    // joining them.
    EXPECT_EQ(named.tailscale, std::vector<std::filesystem::path>{"/opt/fake/tailscale"});
    EXPECT_EQ(named.update.public_key, "a2V5");
    EXPECT_EQ(named.update.program_file, std::filesystem::path("/tmp/bin/kelvo"));
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
