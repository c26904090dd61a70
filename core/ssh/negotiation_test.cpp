/*
 * Checks how a failed algorithm negotiation is told to the user, first on fixed texts and then
 * against real servers. The fixed cases call handshake_failure_text directly and cover each kind
 * of list and the texts it must leave alone. The parameterized test starts an sshd limited to one
 * method the client lacks and expects the same wording in the error of ssh_connect, which shows
 * that the installed libssh still phrases its report the way the parser expects.
 */
#include "core/ssh/negotiation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ssh/connect.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::ssh {
namespace {

// Each case pairs a library text with the exact result. The server's list is split at commas and
// joined again with ", ", so "aes128-cbc,3des-cbc" becomes "aes128-cbc, 3des-cbc"; the client's
// list never appears.
TEST(HandshakeFailureText, NamesTheKindAndTheServersOffer) {
    struct Case {
        std::string_view library;
        std::string_view shown;
    };
    const Case cases[] = {
        {"kex error : no match for method kex algos: server "
         "[sntrup761x25519-sha512@openssh.com,kex-strict-s-v00@openssh.com], client "
         "[curve25519-sha256,ecdh-sha2-nistp256]",
         "the server and Kelvo share no key-exchange method; the server offers: "
         "sntrup761x25519-sha512@openssh.com"},
        {"kex error : no match for method encryption client->server: server [aes128-cbc,3des-cbc], "
         "client [chacha20-poly1305@openssh.com,aes256-ctr,]",
         "the server and Kelvo share no cipher; the server offers: aes128-cbc, 3des-cbc"},
        {"kex error : no match for method mac algo server->client: server [umac-64-etm@openssh.com], "
         "client [hmac-sha2-256-etm@openssh.com]",
         "the server and Kelvo share no MAC; the server offers: umac-64-etm@openssh.com"},
        {"kex error : no match for method server host key algo: server [ssh-rsa], client "
         "[ssh-ed25519,rsa-sha2-512]",
         "the server and Kelvo share no host-key type; the server offers: ssh-rsa"},
        {"kex error : no match for method compression algo client->server: server [zlib], client [none]",
         "the server and Kelvo share no compression method; the server offers: zlib"},
        // A list of markers only offers no method at all.
        {"kex error : no match for method kex algos: server [ext-info-s], client [curve25519-sha256]",
         "the server and Kelvo share no key-exchange method; the server offers: nothing"},
        // Anything else, a report of an unknown list included, is the library's.
        {"Socket error: Connection reset by peer", "Socket error: Connection reset by peer"},
        {"kex error : no match for method future algo: server [x], client [y]",
         "kex error : no match for method future algo: server [x], client [y]"},
        {"kex error : no match for method kex algos: server [x",
         "kex error : no match for method kex algos: server [x"},
    };
    for (const auto& c : cases) EXPECT_EQ(handshake_failure_text(c.library), c.shown) << c.library;
}

// One server to start: its sshd settings, the host key it holds, and the message expected without
// the "ssh error: " prefix. name becomes the last part of the test's name, so it must be unique
// and made of letters and digits.
struct OneMethodServer {
    const char* name;
    std::vector<std::string> settings;
    kelvo::testing::SshKeyType host_key;
    std::string shown;
};

class NoCommonAlgorithmTest : public ::testing::TestWithParam<OneMethodServer> {};

// Each server offers one method of a kind that libssh 0.10 lacks and OpenSSH
// 9.2 has: the failure names the kind and the server's offer.
TEST_P(NoCommonAlgorithmTest, TheHandshakeSaysWhatTheServerOffers) {
    using kelvo::testing::SshdHarness;
    // Where the harness cannot run, the test is skipped, not failed.
    if (auto reason = SshdHarness::unavailable_reason()) GTEST_SKIP() << *reason;
    const auto& c = GetParam();
    auto sshd = SshdHarness::start({.host_keys = {c.host_key}, .settings = c.settings});
    ASSERT_TRUE(sshd.has_value()) << error_message(sshd.error());
    // Prompts would be accepted, so a refused host key cannot be what makes the connection fail.
    auto [recorder, context] =
        testing::Recorder::make([](const Prompt&) -> PromptReply { return PromptAccept{}; });
    testing::KnownHostsFile known;
    auto connection = ssh_connect("127.0.0.1", (*sshd)->port(), known.store, context);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind(), ErrorKind::Ssh);
    EXPECT_EQ(error_message(connection.error()), "ssh error: " + c.shown);
    // The server answered as one: it was reached, and no key was shown.
    const auto lines = recorder->lines();
    // Tells a failed negotiation from a server that was never reached, which would also give an
    // error.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("log reached ");
    })) << ::testing::PrintToString(lines);
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("log host_key"); }));
}

// Each entry narrows one list and leaves the others at the server's defaults, so only the named
// kind can fail; the MAC entry also sets a cipher. ssh-rsa needs a server with an RSA key, hence
// the different host key in the last entry.
INSTANTIATE_TEST_SUITE_P(
    OneMethod, NoCommonAlgorithmTest,
    ::testing::Values(
        OneMethodServer{"KeyExchange",
                        {"KexAlgorithms sntrup761x25519-sha512@openssh.com"},
                        kelvo::testing::SshKeyType::Ed25519,
                        "the server and Kelvo share no key-exchange method; the server offers: "
                        "sntrup761x25519-sha512@openssh.com"},
        OneMethodServer{"Cipher",
                        {"Ciphers aes128-cbc"},
                        kelvo::testing::SshKeyType::Ed25519,
                        "the server and Kelvo share no cipher; the server offers: aes128-cbc"},
        // An AEAD cipher carries its own MAC, so the MAC list counts only beside another.
        OneMethodServer{"Mac",
                        {"Ciphers aes128-ctr", "MACs umac-64-etm@openssh.com"},
                        kelvo::testing::SshKeyType::Ed25519,
                        "the server and Kelvo share no MAC; the server offers: umac-64-etm@openssh.com"},
        OneMethodServer{"HostKeyType",
                        {"HostKeyAlgorithms ssh-rsa"},
                        kelvo::testing::SshKeyType::Rsa,
                        "the server and Kelvo share no host-key type; the server offers: ssh-rsa"}),
    [](const ::testing::TestParamInfo<OneMethodServer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::ssh
