// The harness's own promises that the SSH tests build on: overrides take
// effect, a bad configuration is reported, and no server outlives its owner.

#include "tests/sshd_harness.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <signal.h>

#include <cerrno>
#include <memory>

namespace kelvo::testing {
namespace {

// The unique_ptr calls this only for a non-null session, so connect_as can return nullptr freely.
// Disconnecting comes first because ssh_free releases the session that ssh_disconnect still needs.
struct SessionClose {
    void operator()(ssh_session session) const {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<ssh_session_struct, SessionClose>;

// Returns a session that is connected but not yet authenticated. A failed connect records a test
// failure and returns null; ADD_FAILURE does not end the test, so a caller that goes on to use the
// session must assert on it first.
Session connect_as(const SshdHarness& sshd, const std::string& user) {
    Session session(ssh_new());
    unsigned int port = sshd.port();
    // Keeps libssh from reading the ssh configuration files of the machine, which could otherwise
    // change the connection under test.
    bool process_config = false;
    long timeout_seconds = 10;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout_seconds);
    if (ssh_connect(session.get()) != SSH_OK) {
        ADD_FAILURE() << "connect: " << ssh_get_error(session.get());
        return nullptr;
    }
    return session;
}

// The methods the server offers after a refused "none" request.
int offered_methods(ssh_session session) {
    // The "none" request has to come first: libssh knows the method list only from the server's
    // refusal of it.
    EXPECT_EQ(ssh_userauth_none(session, nullptr), SSH_AUTH_DENIED);
    return ssh_userauth_list(session, nullptr);
}

class SshdHarnessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running.
        if (auto reason = SshdHarness::unavailable_reason()) GTEST_SKIP() << *reason;
    }
};

TEST_F(SshdHarnessTest, SettingsAndMatchBlocksOverrideTheDefaults) {
    auto started = SshdHarness::start({
        .settings = {"PasswordAuthentication no"},
        .match_blocks = {"Match User kelvo-key", "    AuthenticationMethods keyboard-interactive"},
    });
    ASSERT_TRUE(started.has_value()) << error_message(started.error());
    auto& sshd = **started;

    auto pass = connect_as(sshd, sshd.password_user());
    ASSERT_TRUE(pass);
    int methods = offered_methods(pass.get());
    // The list is a bit mask, so each method is tested on its own bit. Only the password bit
    // should go; the other two show that the setting did not switch off more than it names.
    EXPECT_FALSE(methods & SSH_AUTH_METHOD_PASSWORD);
    EXPECT_TRUE(methods & SSH_AUTH_METHOD_PUBLICKEY);
    EXPECT_TRUE(methods & SSH_AUTH_METHOD_INTERACTIVE);

    auto key = connect_as(sshd, sshd.key_user());
    ASSERT_TRUE(key);
    // Exact equality, unlike the checks above: the Match block leaves this user a single method,
    // while the password user, whom it does not match, was still offered public key.
    EXPECT_EQ(offered_methods(key.get()), SSH_AUTH_METHOD_INTERACTIVE);
}

TEST_F(SshdHarnessTest, RejectedConfigurationIsReportedWithTheServersMessage) {
    auto started = SshdHarness::start({.settings = {"NoSuchKeyword yes"}});
    ASSERT_FALSE(started.has_value());
    // Finding the rejected keyword in the error proves that sshd's own complaint reaches the
    // caller, not just a general failure to start.
    EXPECT_NE(error_message(started.error()).find("NoSuchKeyword"), std::string::npos)
        << error_message(started.error());
}

TEST_F(SshdHarnessTest, ServerIsGoneOnceTheHarnessIs) {
    // Declared outside the inner block so that the number survives the harness, whose destructor
    // runs at the closing brace.
    pid_t pid = -1;
    {
        auto started = SshdHarness::start();
        ASSERT_TRUE(started.has_value()) << error_message(started.error());
        pid = (*started)->pid();
        // Signal 0 delivers nothing and only checks that the process exists.
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Reaped, not merely signalled: the pid no longer names a process.
    EXPECT_EQ(::kill(pid, 0), -1);
    // ESRCH means no such process; a failure with EPERM would mean that one still exists.
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(SshdHarnessTest, ServersStartedTogetherListenOnTheirOwnPorts) {
    auto first = SshdHarness::start();
    auto second = SshdHarness::start();
    ASSERT_TRUE(first.has_value()) << error_message(first.error());
    ASSERT_TRUE(second.has_value()) << error_message(second.error());
    EXPECT_NE((*first)->port(), (*second)->port());
    EXPECT_NE((*first)->host_public_key_line(), (*second)->host_public_key_line());
    EXPECT_TRUE(connect_as(**second, (*second)->key_user()));
    // The server logs from its own process, so the line may arrive after the client has connected;
    // hence the wait.
    EXPECT_TRUE((*second)->wait_for_log("Connection from 127.0.0.1"));
    EXPECT_EQ((*first)->read_log().find("Connection from 127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::testing
