// The expected texts are what a browser's URL parser gives for the same input.
#include "core/text/url.h"

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

// One row of a table. No href can start with "!", since a scheme starts with a letter, so the
// marker can't be mistaken for a URL.
struct Case {
    const char* input;
    const char* href;  // or the reason, after "!"
};

// ASSERT leaves only this function, so after a fatal failure the caller's loop still goes on to
// the next row.
void check(const Case& c) {
    auto url = url_parse(c.input);
    const std::string want = c.href;
    if (want.starts_with("!")) {
        // The streamed part runs only on failure, when a value does exist, so url->href is not
        // read from an error; the other branch reads url.error() the same way.
        ASSERT_FALSE(url.has_value()) << c.input << " read as " << url->href;
        EXPECT_EQ(url.error(), want.substr(1)) << c.input;
    } else {
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
        EXPECT_EQ(url->href, want) << c.input;
    }
}

// A scheme the URL standard doesn't treat as special: the host keeps its case, a port is kept as
// given and an empty path gets no slash.
TEST(UrlParse, KelvoLinks) {
    // In "kelvo:/.//x" the "/." has to stay, or the path "//x" would read back as a host; with a
    // host before it, it can go. Port 65536 is one past the largest.
    const Case cases[] = {
        {"kelvo://share/room-2", "kelvo://share/room-2"},
        {"KELVO://Account/Email", "kelvo://Account/Email"},
        {"kelvo://account/email/", "kelvo://account/email/"},
        {"kelvo://a/b/../c/./d", "kelvo://a/c/d"},
        {"kelvo://join/room-7?key=abc#frag", "kelvo://join/room-7?key=abc#frag"},
        {"kelvo:opaque path", "kelvo:opaque path"},
        {"kelvo:/a//b", "kelvo:/a//b"},
        {"kelvo:/.//x", "kelvo:/.//x"},
        {"kelvo://h/.//x", "kelvo://h//x"},
        {"kelvo://", "kelvo://"},
        {"kelvo:///x", "kelvo:///x"},
        {"kelvo://u:p@h:0/", "kelvo://u:p@h:0/"},
        {"kelvo://h/\xc3\xa9?q=\xc3\xa9#\xc3\xa9", "kelvo://h/%C3%A9?q=%C3%A9#%C3%A9"},
        {"kelvo://%zz/", "kelvo://%zz/"},
        {"kelvo://[::1]:80/", "kelvo://[::1]:80/"},
        {"kelvo://h/a b?c d#e f", "kelvo://h/a%20b?c%20d#e%20f"},
        {"kelvo://h/?'q", "kelvo://h/?'q"},
        {"  kelvo://h/a\tb\n ", "kelvo://h/ab"},
        {"kelvo://:5", "!empty host"},
        {"kelvo://user@", "!empty host"},
        {"kelvo://h:65536", "!invalid port number"},
        {"kelvo://h:8x", "!invalid port number"},
        {"kelvo://a^b", "!invalid domain character"},
        {"kelvo://a b", "!invalid domain character"},
        {"kelvo://[1:2]", "!invalid IPv6 address"},
    };
    for (const auto& c : cases) check(c);
}

// Special schemes differ: a default port is dropped, a backslash counts as a slash and the host is
// decoded and lowercased.
TEST(UrlParse, WebAndFileAddresses) {
    const Case cases[] = {
        {"http://EXAMPLE.com:80/a/%2e%2E/b", "http://example.com/b"},
        {"https://example.com:443", "https://example.com/"},
        {"https://ex%41mple.com/", "https://example.com/"},
        {"http:\\\\a\\b", "http://a/b"},
        {"http:example.com", "http://example.com/"},
        {"http://h/?'q", "http://h/?%27q"},
        {"http://h:/", "http://h/"},
        {"wss://h:443/x", "wss://h/x"},
        {"ftp://h:21/", "ftp://h/"},
        {"http://a@b@c/", "http://a%40b@c/"},
        {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0xffffffff/", "http://255.255.255.255/"},
        {"http://[0:0:0:0:0:ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[0:0:1:0:0:1:0:0]/", "http://[::1:0:0:1:0:0]/"},
        {"http://b\xc3\xbc"
         "cher.de/",
         "http://xn--bcher-kva.de/"},
        {"http://%e2%98%83/", "http://xn--n3h/"},
        {"file:///C:/x/../..", "file:///C:/"},
        {"file://localhost/etc", "file:///etc"},
        {"http://", "!empty host"},
        {"http://a b/", "!invalid domain character"},
        {"http://1.2.3.4.5/", "!invalid IPv4 address"},
        {"http://999999999999/", "!invalid IPv4 address"},
        {"http://1.2.3.256/", "!invalid IPv4 address"},
        {"http://1.2.65536/", "!invalid IPv4 address"},
        {"http://4294967296/", "!invalid IPv4 address"},
        {"http://[1::2::3]/", "!invalid IPv6 address"},
        {"http://xn--a.com/", "!invalid international domain name"},
    };
    for (const auto& c : cases) check(c);
}

// Each input lacks a valid scheme: it has no colon, nothing before the colon, or a digit first.
TEST(UrlParse, RelativeReferencesNeedABase) {
    for (const char* input : {"relative/path", "", "42", "/x", "://x", "1kelvo://x"})
        check({input, "!relative URL without a base"});
}

}  // namespace
}  // namespace kelvo::text
