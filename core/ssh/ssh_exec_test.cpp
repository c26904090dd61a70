// Remote commands and the keepalive rule against a real OpenSSH server.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/agent/agent.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/exec.h"
#include "core/ssh/known_hosts_store.h"
#include "core/ssh/stats_pool.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/text_file.h"

namespace kelvo::ssh {
namespace {

using kelvo::testing::SshdTest;
using kelvo::testing::SshKeyType;
using kelvo::testing::TempDir;
using testing::read_text_file;
using testing::Recorder;

// Logins within one test share the same known-hosts store, so a host key accepted by the first
// login is already known to the later ones.
class SshSessionTest : public SshdTest, protected testing::KnownHostsFile {
  protected:
    // A logged-in connection of the key user.
    std::shared_ptr<Connection> login(ConnectOptions options = {}) {
        return testing::connect_and_login(sshd().port(), store, testing::key_user_credentials(sshd()),
                                          options);
    }
};

TEST_F(SshSessionTest, ExecCollectsOutputAndExitStatus) {
    auto connection = login();
    ASSERT_TRUE(connection);
    struct Case {
        const char* command;
        std::optional<std::string> input;
        ExecOutput expected;
    };
    // In the third case sh reads its script from standard input and cat then reads whatever is
    // left. That is nothing, so the output is just $0, and the run can end only because the end of
    // the input reaches the remote side. In the last case the shell kills itself; a process ended
    // by a signal has no exit code, hence the empty status.
    const Case cases[] = {
        {"true", std::nullopt, {"", "", 0}},
        {"echo out; echo err >&2; exit 3", std::nullopt, {"out\n", "err\n", 3}},
        {"sh", std::string("printf '%s' \"$0\"; cat"), {"sh", "", 0}},
        {"kill -9 $$", std::nullopt, {"", "", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::optional<std::string_view> input;
        // The view points into the string held by the cases array, which outlives the call.
        if (c.input) input = *c.input;
        auto output = ssh_exec_capture(*connection, c.command, input);
        ASSERT_TRUE(output.has_value()) << error_message(output.error());
        EXPECT_EQ(*output, c.expected);
    }
}

TEST_F(SshSessionTest, ScriptInputLargerThanOnePieceReachesTheShell) {
    auto connection = login();
    ASSERT_TRUE(connection);
    // The quoted END keeps the shell from expanding the body. The here-document holds 100000 x
    // characters plus the newline before END, so wc counts 100001 bytes.
    std::string script = "wc -c <<'END'\n" + std::string(100000, 'x') + "\nEND\n";
    auto output = ssh_exec(*connection, script);
    ASSERT_TRUE(output.has_value()) << error_message(output.error());
    EXPECT_EQ(exec_stdout_text(*output), "100001\n");
}

TEST_F(SshSessionTest, ACommandThatEndsBeforeReadingItsInputStillSucceeds) {
    // The server closes the channel once the command is gone, while the
    // rest of the input is still on its way: the run's outcome is the
    // command's, not the refused writes'.
    auto connection = login();
    ASSERT_TRUE(connection);
    // 8u << 20 is 8388608 bytes, none of which the command reads.
    const std::string input(8u << 20, 'x');
    // The rounds reuse one connection, so a round that left it broken by its unsent input would
    // make the next one fail.
    for (int round = 0; round < 3; ++round) {
        auto output = ssh_exec_capture(*connection, "echo done; exit 4", input);
        ASSERT_TRUE(output.has_value()) << error_message(output.error());
        EXPECT_EQ(*output, (ExecOutput{"done\n", "", 4}));
    }
}

TEST_F(SshSessionTest, OutputCapCountsBothStreams) {
    auto connection = login();
    ASSERT_TRUE(connection);
    struct Case {
        const char* command;
        bool fits;
    };
    // The cap is 4194304 bytes for both streams together. The first two cases reach it exactly,
    // once on one stream and once as 2097152 + 2097152. The third is one byte over. In the fourth,
    // 3145728 + 2097152 = 5242880 is over although each stream alone would fit.
    const Case cases[] = {
        {"head -c 4194304 /dev/zero", true},
        {"head -c 2097152 /dev/zero; head -c 2097152 /dev/zero >&2", true},
        {"head -c 4194305 /dev/zero", false},
        {"head -c 3145728 /dev/zero; head -c 2097152 /dev/zero >&2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto output = ssh_exec_capture(*connection, c.command, std::nullopt);
        if (c.fits) {
            ASSERT_TRUE(output.has_value()) << error_message(output.error());
            // Comparing with the constant ties the literal sizes in the table to the cap: a
            // changed cap makes these cases fail.
            EXPECT_EQ(output->stdout_bytes.size() + output->stderr_bytes.size(), exec_output_cap);
        } else {
            ASSERT_FALSE(output.has_value());
            EXPECT_EQ(output.error(), Error::invalid("the command produced too much output"));
        }
    }
    // The connection goes on after a refusal of too much output.
    auto after = ssh_exec_capture(*connection, "echo still", std::nullopt);
    ASSERT_TRUE(after.has_value()) << error_message(after.error());
    // A missing exit status prints as 999, which no exit code of a POSIX process (0 to 255) can be
    // confused with.
    EXPECT_EQ(after->stdout_bytes, "still\n")
        << after->stderr_bytes << " status " << after->exit_status.value_or(999);
}

TEST_F(SshSessionTest, SeveralCommandsAtOnceOnOneConnection) {
    auto connection = login();
    ASSERT_TRUE(connection);
    std::vector<std::thread> runs;
    std::vector<std::string> outputs(4);
    // The index is captured by value because the loop variable moves on while the threads run.
    // Each thread writes only its own element of a vector that is not resized, so the writes need
    // no lock.
    for (int i = 0; i < 4; ++i)
        runs.emplace_back([&, i] {
            // The sleep keeps the four commands running side by side, so their channels are open
            // on the connection at the same time.
            auto output = ssh_exec(*connection, "sleep 0.2; echo " + std::to_string(i));
            // A failed run leaves its string empty, which the comparison after the joins reports
            // from the test's own thread.
            if (output) outputs[static_cast<std::size_t>(i)] = output->stdout_bytes;
        });
    for (auto& run : runs) run.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outputs[static_cast<std::size_t>(i)], std::to_string(i) + "\n");
}

TEST_F(SshSessionTest, KeepaliveDropsASilentServerAndKeepsALiveOne) {
    ConnectOptions options;
    options.keepalive.interval = std::chrono::milliseconds(500);
    auto idle = login(options);
    ASSERT_TRUE(idle);
    // Three seconds span six keepalive intervals of 500 ms, enough for a live but idle connection
    // to be dropped if its replies were not counted.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(idle->closed());

    auto silent = login(options);
    ASSERT_TRUE(silent);
    // The newest child of the listener serves the second connection.
    std::string children =
        read_text_file(fmt::format("/proc/{}/task/{}/children", sshd().pid(), sshd().pid()));
    ASSERT_FALSE(children.empty());
    // The kernel lists the children separated by spaces, with one at the end. For "812 845 " last
    // is 6 and start is 3, so the text from index 4 is parsed and stoi stops at the space: 845.
    // With a single child there is no earlier space and parsing starts at 0.
    auto last = children.find_last_not_of(' ');
    auto start = children.find_last_of(' ', last);
    pid_t child = std::stoi(children.substr(start == std::string::npos ? 0 : start + 1));
    // A stopped process sends nothing, yet its kernel keeps the TCP connection open. No socket
    // error reveals the silence, only the missing keepalive answers.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    // Waits at most 100 times 100 ms, about 10 s. The child is resumed before the expectations
    // below, so a failing one does not leave it stopped.
    for (int i = 0; i < 100 && !silent->closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGCONT);
    EXPECT_TRUE(silent->closed());
    // Being closed could have other causes; this checks that the keepalive rule was the one.
    EXPECT_TRUE(silent->dropped_by_keepalive_for_tests());
    EXPECT_FALSE(idle->closed());
    auto after = ssh_exec(*silent, "true");
    EXPECT_FALSE(after.has_value());
}

}  // namespace
}  // namespace kelvo::ssh

namespace kelvo::ssh {
namespace {

// Runs a command on a channel with agent forwarding asked for.
std::optional<ExecOutput> run_with_agent(Connection& connection, const std::string& command) {
    // An empty optional means the channel or one of its requests could not be sent. Once the
    // command is requested, whatever was collected is returned, and a run that breaks off early
    // shows as a missing exit status.
    auto channel = connection.open_session_channel();
    if (!channel) return std::nullopt;
    // Forwarding has to be asked for before the command: sshd puts the agent socket into the
    // environment of a command when it starts it.
    if ((*channel)->request_agent_forwarding() != Channel::RequestOutcome::Sent) return std::nullopt;
    if ((*channel)->request_exec(command) != Channel::RequestOutcome::Sent) return std::nullopt;
    ExecOutput output;
    for (;;) {
        // The 20 s limit starts anew for each message, so it bounds the silence between messages
        // and not the whole run.
        auto next = (*channel)->inbox().next(Clock::now() + std::chrono::seconds(20));
        if (!next.message) break;
        if (next.message->kind == ChannelMessage::Kind::Data) output.stdout_bytes += next.message->bytes;
        if (next.message->kind == ChannelMessage::Kind::Stderr) output.stderr_bytes += next.message->bytes;
        // The exit status does not end the loop, because output may still follow it; the close
        // does.
        if (next.message->kind == ChannelMessage::Kind::ExitStatus)
            output.exit_status = next.message->exit_status;
        if (next.message->kind == ChannelMessage::Kind::Close) break;
    }
    return output;
}

class AgentForwardingTest : public kelvo::testing::SshdTest, protected testing::KnownHostsFile {
  protected:
    // Answers prompts by itself and records which agent keys were used. The other events are
    // ignored.
    struct Used final : ConnectionEvents {
        void stage(SessionStage) override {}
        void log(LogEntry) override {}
        void prompt(std::uint64_t id, Prompt) override {
            (void)session_answer_prompt(*shared.lock(), id, PromptAccept{});
        }
        void banner(std::string) override {}
        void remember(RememberedSecret) override {}
        // The label is stored under the mutex because the test reads the list while the connection
        // is still alive.
        void agent_used(std::string label) override {
            std::lock_guard lock(mutex);
            labels.push_back(std::move(label));
        }
        // Filled in after the context is built and before login, since connecting may raise a
        // prompt that is answered through it. Being weak, it does not keep the session state
        // alive.
        std::weak_ptr<SessionShared> shared;
        std::mutex mutex;
        std::vector<std::string> labels;
    };

    std::shared_ptr<Connection> login(const SessionContext& context) {
        auto connection = ssh_connect("127.0.0.1", sshd().port(), store, context);
        // EXPECT is used because gtest's ASSERT macros return without a value, which a function
        // with a result does not allow. Failures therefore come back as a null pointer for the
        // test to assert on.
        EXPECT_TRUE(connection.has_value()) << error_message(connection.error());
        if (!connection) return nullptr;
        ConnectKey key{model::Uuid{}, "k", read_text_file(sshd().client_key_path(SshKeyType::Ed25519)),
                       std::nullopt};
        auto user = ssh_authenticate(**connection, {sshd().key_user(), std::nullopt, key}, context);
        EXPECT_TRUE(user.has_value());
        return user ? *connection : nullptr;
    }
};

TEST_F(AgentForwardingTest, ForwardedKeysAreListedAndSignForTheServer) {
    TempDir keys("kelvo-agent-keys");
    auto path = testing::make_key(keys, "id_forwarded", "ed25519");
    auto decoded = keys::private_key_decode(read_text_file(path), std::nullopt);
    ASSERT_TRUE(decoded.has_value());
    auto identity = agent_identity("work laptop", std::move(*decoded));
    ASSERT_TRUE(identity.has_value());

    auto events = std::make_shared<Used>();
    SessionContext context{events, std::make_shared<SessionShared>(), true};
    events->shared = context.shared;
    // The identities are in place before the connection exists, so they are there whenever the
    // server asks for the agent.
    context.shared->agent_identities = std::make_shared<const AgentIdentities>(AgentIdentities{*identity});
    auto connection = login(context);
    ASSERT_TRUE(connection);

    auto listed = run_with_agent(*connection, "ssh-add -L");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->exit_status, 0u) << listed->stderr_bytes;
    const std::string public_text = read_text_file(path.string() + ".pub");
    // A .pub line is type, key and comment. Cutting at the last space drops the comment, and the
    // identity's label is expected in its place: "type key comment" becomes "type key work
    // laptop".
    EXPECT_EQ(listed->stdout_bytes, public_text.substr(0, public_text.rfind(' ')) + " work laptop\n");

    // ssh-add -T has the agent sign and checks the signature.
    auto pub = fmt::format("/tmp/kelvo-agent-{}.pub", ::getpid());
    kelvo::testing::write_text_file(pub, public_text);
    ::chmod(pub.c_str(), 0644);
    auto tested = run_with_agent(*connection, "ssh-add -T " + pub);
    // Removed before the assertions, because a failing ASSERT would leave the test and the file
    // behind.
    std::filesystem::remove(pub);
    ASSERT_TRUE(tested.has_value());
    EXPECT_EQ(tested->exit_status, 0u) << tested->stderr_bytes;
    std::lock_guard lock(events->mutex);
    // Exactly one label is expected after two commands: listing the keys does not count as a use,
    // the signature does.
    EXPECT_EQ(events->labels, std::vector<std::string>{"work laptop"});
}

TEST_F(AgentForwardingTest, WithoutIdentitiesTheChannelIsRefusedAndTheConnectionGoesOn) {
    auto events = std::make_shared<Used>();
    // The session state is left without agent identities, while the server is still asked to
    // forward the agent.
    SessionContext context{events, std::make_shared<SessionShared>(), true};
    events->shared = context.shared;
    auto connection = login(context);
    ASSERT_TRUE(connection);
    auto listed = run_with_agent(*connection, "ssh-add -L");
    ASSERT_TRUE(listed.has_value());
    EXPECT_NE(listed->exit_status, 0u);
    auto after = ssh_exec(*connection, "echo on");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->stdout_bytes, "on\n");
    EXPECT_TRUE(sshd().wait_for_log("auth-agent")) << sshd().read_log();
}

}  // namespace
}  // namespace kelvo::ssh

namespace kelvo::ssh {
namespace {

class StatsPoolTest : public SshSessionTest {};

TEST_F(StatsPoolTest, ConnectsWithoutPromptsAndEvictsIdleAndDeadEntries) {
    // The host key is not trusted yet: refused without any prompt.
    StatsTarget target{
        "127.0.0.1",
        sshd().port(),
        {sshd().key_user(), std::nullopt,
         ConnectKey{model::Uuid{}, "k", read_text_file(sshd().client_key_path(SshKeyType::Ed25519)),
                    std::nullopt}}};
    auto refused = stats_connect(target, store, detached_session_context(), "echo 1");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::HostKeyRejected);
    // A refused key must not be stored either, or the next attempt would find it known.
    EXPECT_TRUE(shared->store.hosts.empty());

    // Only the host key this leaves in the store matters; the connection itself is discarded.
    ASSERT_TRUE(login());  // trusts the key
    auto first = stats_connect(target, store, detached_session_context(), "echo 1");
    ASSERT_TRUE(first.has_value()) << error_message(first.error());
    EXPECT_EQ(first->second.stdout_bytes, "1\n");

    // A password that would need typing is cancelled at once.
    StatsTarget typed{"127.0.0.1", sshd().port(), {sshd().password_user(), std::nullopt, std::nullopt}};
    auto cancelled = stats_connect(typed, store, detached_session_context(), "echo 1");
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);

    auto second = stats_connect(target, store, detached_session_context(), "echo 2");
    ASSERT_TRUE(second.has_value());
    auto third = stats_connect(target, store, detached_session_context(), "echo 3");
    ASSERT_TRUE(third.has_value());
    third->first->drop();

    const auto now = Clock::now();
    // The fresh entry is 149.9 s old, which counts as 149 whole seconds and stays. The idle one is
    // exactly at the limit of 150 s and goes. The dead one was used just now, so only its closed
    // connection can remove it.
    std::map<std::string, StatsEntry> entries{
        {"fresh", {1, first->first, now - std::chrono::milliseconds(149900)}},
        {"idle", {2, second->first, now - std::chrono::seconds(150)}},
        {"dead", {3, third->first, now}},
    };
    // Allows up to 1 s for the drop to show as closed. The time passed to the eviction was taken
    // earlier, so this wait does not age the entries.
    for (int i = 0; i < 50 && !third->first->closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stats_pool_evict(entries, now);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "fresh");
    auto reused = ssh_exec(*entries.begin()->second.connection, "echo again");
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(reused->stdout_bytes, "again\n");
}

}  // namespace
}  // namespace kelvo::ssh

namespace kelvo::ssh {
namespace {

TEST_F(SshSessionTest, APromptWaitingLongerThanTheKeepaliveRuleDoesNotDropTheLogin) {
    ConnectOptions options;
    options.keepalive.interval = std::chrono::milliseconds(300);
    auto [trusting, trusting_context] =
        Recorder::make([](const Prompt&) -> PromptReply { return PromptAccept{}; });
    // Gets the host key stored first, so that the password is the one thing left to prompt for on
    // the second connection.
    ASSERT_TRUE(ssh_connect("127.0.0.1", sshd().port(), store, trusting_context, options).has_value());

    auto [recorder, context] = Recorder::make([&](const Prompt&) -> PromptReply {
        // Two seconds are more than six keepalive intervals of 300 ms.
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the user takes their time
        return PromptText{sshd().password(), false};
    });
    auto connection = ssh_connect("127.0.0.1", sshd().port(), store, context, options);
    ASSERT_TRUE(connection.has_value());
    auto user = ssh_authenticate(**connection, {sshd().password_user(), std::nullopt, std::nullopt}, context);
    ASSERT_TRUE(user.has_value()) << error_message(user.error());
    EXPECT_FALSE((*connection)->closed());
    // A command that runs shows the connection is usable, beyond not being marked closed.
    auto output = ssh_exec(**connection, "echo fine");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->stdout_bytes, "fine\n");
}

}  // namespace
}  // namespace kelvo::ssh
