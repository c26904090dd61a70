// A plain libssh client against the sshd harness: proves the fixture serves
// what the SSH tests rely on (users, keys, host keys, forwarding, its log).

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tests/sshd_harness.h"

namespace kelvo::testing {
namespace {

// Deleter for a session at whatever stage it was dropped. connect_as also gives up sessions that
// never connected, so the disconnect is conditional while the free is not.
struct SessionClose {
    void operator()(ssh_session session) const {
        if (ssh_is_connected(session)) ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<ssh_session_struct, SessionClose>;

// A channel belongs to its session, and ssh_free releases the session's channels too. A Channel
// must therefore be destroyed before its Session: declare it after the session, as the tests here
// do, and the reverse order of destruction takes care of it.
struct ChannelClose {
    void operator()(ssh_channel channel) const {
        if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};
using Channel = std::unique_ptr<ssh_channel_struct, ChannelClose>;

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;

// Connected, not yet authenticated. Known-hosts checks are deliberately off:
// this client only exercises the fixture.
Session connect_as(const SshdHarness& sshd, const std::string& user) {
    Session session(ssh_new());
    // ssh_options_set takes untyped pointers, so each variable must have exactly the type libssh
    // reads for that option: unsigned int for the port, bool for the config switch, int for
    // nodelay, long for the timeout.
    unsigned int port = sshd.port();
    bool process_config = false;
    int nodelay = 1;
    long timeout_seconds = 10;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str());
    // Without this, ssh_connect would read the ssh configuration files of the machine and account
    // running the test, and their settings could change the outcome.
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &nodelay);
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout_seconds);
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(session.get()) != SSH_OK) {
        // Reports the failure without ending the test, since an ASSERT cannot return a value from
        // here. Callers therefore check the session themselves before using it.
        ADD_FAILURE() << "connect: " << ssh_get_error(session.get());
        return nullptr;
    }
    return session;
}

// Reads a channel to its end, bounded by a deadline.
std::optional<std::string> read_all(ssh_channel channel) {
    std::string text;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits at most one second per read, so the ten-second deadline is looked at regularly
        // even when the server stays silent. Only standard output is read; the 0 before the
        // timeout selects it over standard error.
        int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 1000);
        if (n == SSH_ERROR) return std::nullopt;
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        // A read of 0 bytes can mean a timeout as well as the end, so only the end-of-file flag
        // finishes the text.
        if (n == 0 && ssh_channel_is_eof(channel)) return text;
    }
    return std::nullopt;
}

struct ExecOutcome {
    std::string output;
    int exit_status = -1;
};

// Runs one command on a channel of its own, so a session can be used for several. The result is
// empty when the channel, the request or the reading failed; a command that ran and failed still
// gives an outcome, with its exit status.
std::optional<ExecOutcome> exec(ssh_session session, const char* command) {
    Channel channel(ssh_channel_new(session));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) return std::nullopt;
    if (ssh_channel_request_exec(channel.get(), command) != SSH_OK) return std::nullopt;
    auto output = read_all(channel.get());
    if (!output) return std::nullopt;
    ssh_channel_send_eof(channel.get());
    return ExecOutcome{*output, ssh_channel_get_exit_status(channel.get())};
}

// Returns void because ASSERT needs it. A failed ASSERT leaves only this helper, and the calling
// test goes on after it.
void expect_echo_works(ssh_session session) {
    auto outcome = exec(session, "echo kelvo-ok");
    ASSERT_TRUE(outcome.has_value()) << ssh_get_error(session);
    EXPECT_EQ(outcome->output, "kelvo-ok\n");
    EXPECT_EQ(outcome->exit_status, 0);
}

class SshSmokeTest : public SshdTest {};

TEST_F(SshSmokeTest, KeyUserAuthenticatesWithEachGeneratedKeyAndRunsACommand) {
    // Authentication holds for a whole connection, so each key type needs a new session to prove
    // that it is accepted by itself.
    for (auto type : {SshKeyType::Ed25519, SshKeyType::Rsa}) {
        SCOPED_TRACE(std::string(ssh_key_type_name(type)));
        auto session = connect_as(sshd(), sshd().key_user());
        ASSERT_TRUE(session);
        ssh_key raw = nullptr;
        ASSERT_EQ(ssh_pki_import_privkey_file(sshd().client_key_path(type).c_str(), nullptr, nullptr, nullptr,
                                              &raw),
                  SSH_OK);
        // Takes ownership only once the import has succeeded; from here the key is freed on every
        // way out, failed assertions included.
        Key key(raw);
        ASSERT_EQ(ssh_userauth_publickey(session.get(), nullptr, key.get()), SSH_AUTH_SUCCESS)
            << ssh_get_error(session.get());
        expect_echo_works(session.get());
    }
    // The server writes its log in another process, so the line may arrive after the client has
    // its answer; hence a wait instead of a single look.
    EXPECT_TRUE(sshd().wait_for_log("Accepted publickey for kelvo-key"));
    // DEBUG1 records the client's identification, which later tests assert on.
    EXPECT_TRUE(sshd().wait_for_log("remote software version libssh"));
}

TEST_F(SshSmokeTest, PasswordUserAuthenticatesWithItsPassword) {
    auto session = connect_as(sshd(), sshd().password_user());
    ASSERT_TRUE(session);
    ASSERT_EQ(ssh_userauth_password(session.get(), nullptr, sshd().password().c_str()), SSH_AUTH_SUCCESS)
        << ssh_get_error(session.get());
    expect_echo_works(session.get());
    EXPECT_TRUE(sshd().wait_for_log("Accepted password for kelvo-pass"));
}

TEST_F(SshSmokeTest, WrongCredentialsAreDenied) {
    {
        auto session = connect_as(sshd(), sshd().password_user());
        ASSERT_TRUE(session);
        // DENIED rather than merely "not SUCCESS": a broken connection gives SSH_AUTH_ERROR and
        // must not pass for a refusal.
        EXPECT_EQ(ssh_userauth_password(session.get(), nullptr, "not-the-password"), SSH_AUTH_DENIED);
    }
    {
        // The key user's key is authorized for that user only.
        auto session = connect_as(sshd(), sshd().password_user());
        ASSERT_TRUE(session);
        ssh_key raw = nullptr;
        ASSERT_EQ(
            ssh_pki_import_privkey_file(sshd().client_key_path().c_str(), nullptr, nullptr, nullptr, &raw),
            SSH_OK);
        Key key(raw);
        EXPECT_EQ(ssh_userauth_publickey(session.get(), nullptr, key.get()), SSH_AUTH_DENIED);
    }
}

TEST_F(SshSmokeTest, KeyboardInteractiveAsksForThePassword) {
    auto session = connect_as(sshd(), sshd().password_user());
    ASSERT_TRUE(session);
    int rc = ssh_userauth_kbdint(session.get(), nullptr, nullptr);
    int questions_seen = 0;
    // The first call starts the exchange; SSH_AUTH_INFO means questions are waiting. Their answers
    // are stored below and sent by the next call, which returns either the verdict or another
    // round. Five rounds at most, so a server that keeps asking cannot hold the test.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 5; ++round) {
        int prompts = ssh_userauth_kbdint_getnprompts(session.get());
        for (int i = 0; i < prompts; ++i) {
            char echo = 1;
            const char* prompt =
                ssh_userauth_kbdint_getprompt(session.get(), static_cast<unsigned>(i), &echo);
            // Leaves out the first letter to match both "Password" and "password".
            EXPECT_NE(std::strstr(prompt, "assword"), nullptr) << prompt;
            // Started at 1 so that 0 shows the server asked for hidden input.
            EXPECT_EQ(echo, 0);
            ssh_userauth_kbdint_setanswer(session.get(), static_cast<unsigned>(i), sshd().password().c_str());
            ++questions_seen;
        }
        rc = ssh_userauth_kbdint(session.get(), nullptr, nullptr);
    }
    ASSERT_EQ(rc, SSH_AUTH_SUCCESS) << ssh_get_error(session.get());
    // Counts questions, not rounds, because a round may carry no prompt.
    EXPECT_EQ(questions_seen, 1);
    expect_echo_works(session.get());
}

TEST_F(SshSmokeTest, TcpForwardingReachesALoopbackPort) {
    auto session = connect_as(sshd(), sshd().key_user());
    ASSERT_TRUE(session);
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_import_privkey_file(sshd().client_key_path().c_str(), nullptr, nullptr, nullptr, &raw),
              SSH_OK);
    Key key(raw);
    ASSERT_EQ(ssh_userauth_publickey(session.get(), nullptr, key.get()), SSH_AUTH_SUCCESS);

    // The server's own port is a loopback listener that speaks first.
    Channel channel(ssh_channel_new(session.get()));
    // The first pair is the target the server connects to. The second is only the originator
    // reported to it, so nothing has to listen on 5555.
    ASSERT_EQ(ssh_channel_open_forward(channel.get(), "127.0.0.1", sshd().port(), "127.0.0.1", 5555), SSH_OK)
        << ssh_get_error(session.get());
    char buffer[64] = {};
    int n = ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer - 1, 0, 10000);
    ASSERT_GT(n, 0);
    // rfind limited to position 0 is a prefix test: the version that follows is free to differ.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)).rfind("SSH-2.0-OpenSSH", 0), 0u);
}

// Not based on SshdTest, because each case starts a server with a host key type of its own.
class SshdHostKeyTest : public ::testing::TestWithParam<SshKeyType> {};

TEST_P(SshdHostKeyTest, ServerPresentsTheReportedHostKey) {
    if (auto reason = SshdHarness::unavailable_reason()) GTEST_SKIP() << *reason;
    // With a single host key configured, key exchange cannot settle on another type than the one
    // under test.
    auto started = SshdHarness::start({.host_keys = {GetParam()}});
    ASSERT_TRUE(started.has_value()) << error_message(started.error());
    auto& sshd = **started;

    auto session = connect_as(sshd, sshd.key_user());
    ASSERT_TRUE(session);
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_get_server_publickey(session.get(), &raw), SSH_OK);
    Key key(raw);
    char* body = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(key.get(), &body), SSH_OK);
    // Rebuilds the "algorithm base64" form that host_public_key_line() returns, which has no
    // comment field. The base64 text was allocated by libssh and goes back through its own free
    // function.
    std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key.get()))) + " " + body;
    ssh_string_free_char(body);
    EXPECT_EQ(line, sshd.host_public_key_line(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Types, SshdHostKeyTest,
                         ::testing::Values(SshKeyType::Ed25519, SshKeyType::Ecdsa, SshKeyType::Rsa),
                         [](const auto& info) { return std::string(ssh_key_type_name(info.param)); });

}  // namespace
}  // namespace kelvo::testing
