/*
 * Checks request-head parsing, header lookup and query lookup against both well-formed and refused
 * input.
 */
#include "app/shell/net/http.h"

#include <gtest/gtest.h>

namespace kelvo::app::shell::net {
namespace {

TEST(Http, ParsesAnUpgradeRequest) {
    const auto request = http_parse_request(
        "GET /bridge?token=abc%20d&x=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nUpgrade: WebSocket\r\n"
        "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: k==\r\nX-Twice: a\r\nx-twice: b");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/bridge");
    EXPECT_EQ(query_param(request->query, "token"), "abc d");
    EXPECT_EQ(query_param(request->query, "x"), "1");
    // The start of a name that is present must not match.
    EXPECT_EQ(query_param(request->query, "tok"), std::nullopt);
    ASSERT_NE(request->header("sec-websocket-key"), nullptr);
    EXPECT_EQ(*request->header("sec-websocket-key"), "k==");
    EXPECT_TRUE(request->header_has_token("upgrade", "websocket"));
    // Connection holds a list here, and the token is its second item.
    EXPECT_TRUE(request->header_has_token("connection", "upgrade"));
    EXPECT_FALSE(request->header_has_token("connection", "close"));
    // Both spellings share one lower-case key, and the second value is appended after a comma.
    EXPECT_EQ(*request->header("x-twice"), "a, b");
}

TEST(Http, RefusesMalformedHeads) {
    // The empty head and "GET /" fail for want of two spaces; the others get past that split and
    // fail a later check.
    for (const char* head : {"", "GET /", "GET / HTTP/2.0", "GET http://evil/ HTTP/1.1", "G@T / HTTP/1.1",
                             "GET / HTTP/1.1\r\nno colon here", "GET / HTTP/1.1\r\n: empty name"}) {
        EXPECT_FALSE(http_parse_request(head)) << head;
    }
}

TEST(Http, QueryValuesArePercentDecodedStrictly) {
    // A broken escape gives nullopt, while a name without = gives an empty value.
    EXPECT_EQ(query_param("token=%zz", "token"), std::nullopt);
    EXPECT_EQ(query_param("token", "token"), "");
}

}  // namespace
}  // namespace kelvo::app::shell::net
