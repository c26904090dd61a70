// A server that ends the connection during the sign-in: the authentication
// returns with the library's word for it instead of waiting on a dead
// connection.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::ssh {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::SshdHarness;
using kelvo::testing::SshdOptions;
using kelvo::testing::TempDir;
using testing::Recorder;

struct ServerEndsCase {
    const char* name;
    std::vector<std::string> settings;
    // The password user with this stored password, or the key user with a
    // key the server does not know.
    bool password_user;
    std::optional<std::string> stored_password;
    // A typed password is given only once the server has ended the
    // connection (it says nothing of it in its log).
    bool answer_once_ended;
};

class SignInEndTest : public ::testing::TestWithParam<ServerEndsCase> {};

TEST_P(SignInEndTest, EndsWithTheServersWordSoonAfterItsEnd) {
    if (auto reason = SshdHarness::unavailable_reason()) GTEST_SKIP() << *reason;
    const ServerEndsCase& c = GetParam();
    auto started = SshdHarness::start(SshdOptions{.settings = c.settings});
    ASSERT_TRUE(started.has_value()) << error_message(started.error());
    SshdHarness& sshd = **started;

    std::shared_ptr<Connection> made;
    auto [recorder, context] = Recorder::make([&](const Prompt& prompt) -> PromptReply {
        if (std::holds_alternative<PromptHostKey>(prompt)) return PromptAccept{};
        if (c.answer_once_ended) {
            const auto give_up = std::chrono::steady_clock::now() + 15s;
            while (!made->closed() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(20ms);
            EXPECT_TRUE(made->closed()) << "the server had not ended the connection 15 s into the prompt";
        }
        return PromptText{"not the password", false};
    });
    testing::KnownHostsFile known;
    auto connection = ssh_connect("127.0.0.1", sshd.port(), known.store, context);
    ASSERT_TRUE(connection.has_value()) << error_message(connection.error());
    made = *connection;

    TempDir keys("kelvo-keys");
    ConnectCredentials credentials;
    if (c.password_user) {
        credentials = {sshd.password_user(), c.stored_password, std::nullopt};
    } else {
        auto path = testing::make_key(keys, "id_unknown", "ed25519");
        credentials = {sshd.key_user(), std::nullopt,
                       ConnectKey{model::Uuid{}, "unknown", testing::read_text_file(path), std::nullopt}};
    }
    auto signing_in =
        std::async(std::launch::async, [&] { return ssh_authenticate(**connection, credentials, context); });
    // A sign-in still waiting when the test gives up is let go with the
    // connection, before the wait for it at the end of the scope.
    struct DropAtEnd {
        std::shared_ptr<Connection> connection;
        ~DropAtEnd() { connection->drop(); }
    } drop_at_end{made};
    // The bound is the wait's, not a speed goal: the server ended the
    // connection at once (after a refused password's delay), and the
    // library used to wait on it for minutes.
    const auto bound = c.answer_once_ended ? 30s : 20s;
    ASSERT_EQ(signing_in.wait_for(bound), std::future_status::ready)
        << "the sign-in was still waiting " << bound.count() << " s after the server ended it";
    auto user = signing_in.get();
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), ErrorKind::Ssh) << error_message(user.error());
    EXPECT_TRUE(recorder->has_line("log host_key new ssh-ed25519"))
        << ::testing::PrintToString(recorder->lines());
}

INSTANTIATE_TEST_SUITE_P(
    ServerEnds, SignInEndTest,
    ::testing::Values(
        ServerEndsCase{"MaxAuthTriesAndAnUnknownKey", {"MaxAuthTries 1"}, false, std::nullopt, false},
        ServerEndsCase{
            "MaxAuthTriesAndWrongPasswords", {"MaxAuthTries 2"}, true, std::string("wrong stored"), false},
        ServerEndsCase{"LoginGraceTimePassedAtThePrompt", {"LoginGraceTime 3"}, true, std::nullopt, true}),
    [](const ::testing::TestParamInfo<ServerEndsCase>& info) { return std::string(info.param.name); });

// Records each prompt and answers none, as a user who walked away.
class OpenPrompts final : public ConnectionEvents {
  public:
    void stage(SessionStage) override {}
    void log(LogEntry) override {}
    void prompt(std::uint64_t, Prompt prompt) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(std::string(prompt_waiting_what(prompt)));
    }
    void banner(std::string) override {}
    void remember(RememberedSecret) override {}
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
};

struct OpenPromptCase {
    const char* name;
    std::vector<std::string> settings;
    const char* asked;  // the prompt left open
};

class OpenPromptTest : public ::testing::TestWithParam<OpenPromptCase> {};

TEST_P(OpenPromptTest, EndsWhenTheServerStopsWaitingForTheSignIn) {
    if (auto reason = SshdHarness::unavailable_reason()) GTEST_SKIP() << *reason;
    const OpenPromptCase& c = GetParam();
    auto settings = c.settings;
    settings.push_back("LoginGraceTime 3");
    auto started = SshdHarness::start(SshdOptions{.settings = settings});
    ASSERT_TRUE(started.has_value()) << error_message(started.error());
    SshdHarness& sshd = **started;

    testing::KnownHostsFile known;
    const bool host_key = std::string_view(c.asked) == "host_key";
    if (!host_key) {
        // The server's key trusted beforehand, so that the sign-in's own prompt is the open one.
        auto [recorder, trusting] =
            Recorder::make([](const Prompt&) -> PromptReply { return PromptAccept{}; });
        auto first = ssh_connect("127.0.0.1", sshd.port(), known.store, trusting);
        ASSERT_TRUE(first.has_value()) << error_message(first.error());
        (*first)->disconnect();
    }
    auto events = std::make_shared<OpenPrompts>();
    SessionContext context{events, std::make_shared<SessionShared>(), true};
    auto signing_in = std::async(std::launch::async, [&]() -> Result<std::string> {
        auto connection = TRY(ssh_connect("127.0.0.1", sshd.port(), known.store, context));
        auto user =
            ssh_authenticate(*connection, {sshd.password_user(), std::nullopt, std::nullopt}, context);
        connection->drop();
        return user;
    });
    // A prompt still open when the test gives up is dropped, so the wait
    // for the sign-in at the end of the scope ends.
    struct ClearAtEnd {
        SessionShared& shared;
        ~ClearAtEnd() { session_prompts_clear(shared); }
    } clear_at_end{*context.shared};
    // The bound is the wait's, not a speed goal: the server gives up 3 s in.
    ASSERT_EQ(signing_in.wait_for(30s), std::future_status::ready)
        << "the " << c.asked << " prompt was still open 30 s into a sign-in the server gives 3 s";
    auto user = signing_in.get();
    EXPECT_EQ(events->asked(), std::vector<std::string>{c.asked});
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(error_message(user.error()),
              "could not connect: the server stopped waiting for the sign-in: its time limit passed");
}

INSTANTIATE_TEST_SUITE_P(
    LoginGraceTime, OpenPromptTest,
    ::testing::Values(OpenPromptCase{"HostKey", {}, "host_key"},
                      OpenPromptCase{"Password", {"KbdInteractiveAuthentication no"}, "password"},
                      OpenPromptCase{"KeyboardInteractive", {"PasswordAuthentication no"}, "answers"}),
    [](const ::testing::TestParamInfo<OpenPromptCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::ssh
