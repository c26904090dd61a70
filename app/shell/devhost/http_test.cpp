/*
 * Checks how the devhost reads a request head and its query, then how it reads its own command
 * line. The request tests go from raw text to method, path, query and headers, and list the heads
 * that must give no request at all. The options test starts from one good argument list and
 * extends it, so each variant differs only in the flags it adds.
 */
#include "app/shell/devhost/http.h"

#include <gtest/gtest.h>

#include "app/shell/devhost/options.h"

namespace kelvo::app::shell::devhost {
namespace {

TEST(Http, ParsesAnUpgradeRequest) {
    // The head is passed without the blank line that ends it on the wire.
    const auto request = http_parse_request(
        "GET /bridge?token=abc%20d&x=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nUpgrade: WebSocket\r\n"
        "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: k==\r\nX-Twice: a\r\nx-twice: b");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/bridge");
    EXPECT_EQ(query_param(request->query, "token"), "abc d");
    EXPECT_EQ(query_param(request->query, "x"), "1");
    // Names match whole: "tok" must not find "token".
    EXPECT_EQ(query_param(request->query, "tok"), std::nullopt);
    ASSERT_NE(request->header("sec-websocket-key"), nullptr);
    EXPECT_EQ(*request->header("sec-websocket-key"), "k==");
    // Header names and tokens compare without case, and a token may be one item of a
    // comma-separated list, as in "keep-alive, Upgrade".
    EXPECT_TRUE(request->header_has_token("upgrade", "websocket"));
    EXPECT_TRUE(request->header_has_token("connection", "upgrade"));
    EXPECT_FALSE(request->header_has_token("connection", "close"));
    // A repeated header is joined in order of arrival, whatever the case of its name.
    EXPECT_EQ(*request->header("x-twice"), "a, b");
}

TEST(Http, RefusesMalformedHeads) {
    // In order: nothing, no version, a wrong version, a full URL as target, a character no method
    // may hold, a line without a colon, and a header without a name.
    for (const char* head : {"", "GET /", "GET / HTTP/2.0", "GET http://evil/ HTTP/1.1", "G@T / HTTP/1.1",
                             "GET / HTTP/1.1\r\nno colon here", "GET / HTTP/1.1\r\n: empty name"}) {
        EXPECT_FALSE(http_parse_request(head)) << head;
    }
}

TEST(Http, QueryValuesArePercentDecodedStrictly) {
    // A broken escape gives no value, the same as a missing parameter; a name without "=" is
    // present with an empty value.
    EXPECT_EQ(query_param("token=%zz", "token"), std::nullopt);
    EXPECT_EQ(query_param("token", "token"), "");
}

TEST(DevhostOptions, ReadsFlagsAndRefusesBadOnes) {
    // Exactly 16 characters, the shortest token accepted.
    const std::string token = "0123456789abcdef";
    const std::vector<std::string> good = {"--port", "0", "--ui-dir", "ui/dist", "--data-dir", "/tmp/d"};
    const auto options = parse_options(good, token);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->token, token);
    EXPECT_EQ(options->ui_dir, "ui/dist");
    EXPECT_EQ(options->data_dir, std::filesystem::path("/tmp/d"));
    EXPECT_FALSE(options->cloud_server);

    std::vector<std::string> cloud = good;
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
    // Each entry breaks one rule: port range, trailing text, missing port, short or empty token,
    // missing ui folder, flag without value, unknown flag, half a cloud pair, token as an
    // argument.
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
    for (const auto& c : bad) EXPECT_FALSE(parse_options(c.args, c.token)) << c.args[1] << " " << c.token;
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
