/*
 * Runs the Tailscale import on small status texts and compares the result as one line per host. A
 * shared set of peers goes through twice, with MagicDNS on and off, so the two expected tables
 * differ only in the addresses. Further tests cover the order of equal labels and input that
 * yields no hosts.
 */
#include "core/import/tailscale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/import/testing/host_lines.h"
#include "core/json/parse.h"

namespace kelvo::imports {
namespace {

using test::host_lines;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// `peers` goes between the braces of "Peer", so it holds members without outer braces. "Self" is
// there to show that it never becomes a host.
std::string status(bool magic, std::string_view peers) {
    return std::string(R"({"Version":"1.58","CurrentTailnet":{"Name":"t","MagicDNSEnabled":)") +
           (magic ? "true" : "false") + R"(},"Self":{"HostName":"me"},"Peer":{)" + std::string(peers) + "}}";
}

// Each peer carries its own edge case. n3 has a number among its addresses, n7 an OS in another
// case, and n8 an OS that is not text and only an IPv6 address. n9 has a blank DNS name and no
// IPv4 address, and the address list of na is a string instead of an array, so these two give no
// host in either mode.
constexpr std::string_view peers = R"(
  "n1":{"HostName":"gamma","DNSName":"gamma.tail.ts.net.","OS":"linux","TailscaleIPs":["fd7a::1","100.64.0.3"]},
  "n2":{"HostName":" beta ","DNSName":"beta.tail.ts.net","OS":"windows","TailscaleIPs":["100.64.0.2"]},
  "n3":{"HostName":"Alpha","DNSName":"alpha.tail.ts.net.","TailscaleIPs":[7,"100.64.0.1"]},
  "n4":{"HostName":"phone","DNSName":"phone.tail.ts.net","OS":"android","TailscaleIPs":["100.64.0.4"]},
  "n5":{"HostName":"pad","OS":"iOS","TailscaleIPs":["100.64.0.5"]},
  "n6":{"HostName":"tv","OS":"tvOS","TailscaleIPs":["100.64.0.6"]},
  "n7":{"HostName":"Caps","OS":"Android","TailscaleIPs":["100.64.0.7"]},
  "n8":{"HostName":"","DNSName":"v6only.tail.ts.net.","OS":7,"TailscaleIPs":["fd7a::8"]},
  "n9":{"HostName":"nothing","DNSName":" ","TailscaleIPs":["fd7a::9"]},
  "na":{"HostName":"alpha","TailscaleIPs":"100.64.0.10"}
)";

// Caps has no DNS name, so it falls back to its IPv4 address even with MagicDNS on. The label
// "v6only" comes from the DNS name, as that peer's host name is empty.
TEST(ImportTailscale, MagicDnsNamesTheHosts) {
    EXPECT_THAT(
        host_lines(import_tailscale_status(status(true, peers))),
        ElementsAre("Alpha|alpha.tail.ts.net|22|||-|-|tailscale|",
                    "beta|beta.tail.ts.net|22|||-|-|tailscale|", "Caps|100.64.0.7|22|||-|-|tailscale|",
                    "gamma|gamma.tail.ts.net|22|||-|-|tailscale|",
                    "v6only|v6only.tail.ts.net|22|||-|-|tailscale|"));
}

TEST(ImportTailscale, WithoutMagicDnsTheFirstIpv4Address) {
    // An IPv6 address listed first is passed over; a peer with none keeps its DNS name.
    EXPECT_THAT(host_lines(import_tailscale_status(status(false, peers))),
                ElementsAre("Alpha|100.64.0.1|22|||-|-|tailscale|", "beta|100.64.0.2|22|||-|-|tailscale|",
                            "Caps|100.64.0.7|22|||-|-|tailscale|", "gamma|100.64.0.3|22|||-|-|tailscale|",
                            "v6only|v6only.tail.ts.net|22|||-|-|tailscale|"));
}

TEST(ImportTailscale, EqualLabelsKeepThePeerOrder) {
    // The text lists b, a, c, but the parsed object holds them as a, b, c. The three labels are
    // equal without case, so the expected order is that of the member names.
    const std::string text = status(false, R"("b":{"HostName":"web","TailscaleIPs":["100.1.1.2"]},
                                              "a":{"HostName":"Web","TailscaleIPs":["100.1.1.1"]},
                                              "c":{"HostName":"WEB","TailscaleIPs":["100.1.1.3"]})");
    EXPECT_THAT(host_lines(import_tailscale_status(text)),
                ElementsAre("Web|100.1.1.1|22|||-|-|tailscale|", "web|100.1.1.2|22|||-|-|tailscale|",
                            "WEB|100.1.1.3|22|||-|-|tailscale|"));
}

TEST(ImportTailscale, UnusableStatusGivesNoHosts) {
    // Of these texts only the last gets as far as a peer, which is a number and so has no members
    // to read.
    for (const char* text :
         {"", "not json", "[1,2]", R"({"Self":{}})", R"({"Peer":[]})", R"({"Peer":{"x":1}})"})
        EXPECT_THAT(import_tailscale_status(text), IsEmpty()) << text;
    // MagicDNS missing means off.
    EXPECT_THAT(host_lines(import_tailscale_status(
                    R"({"Peer":{"p":{"HostName":"h","DNSName":"h.ts.net","TailscaleIPs":["100.1.1.1"]}}})")),
                ElementsAre("h|100.1.1.1|22|||-|-|tailscale|"));
}

}  // namespace
}  // namespace kelvo::imports
