// The client's connection set-up, login, remote commands and SFTP start-up
// against scripted servers that do what a real sshd will not do on request.

#include "tests/scripted_sshd.h"

#include <gtest/gtest.h>

#include "core/known_hosts/known_hosts.h"
#include "core/sftp/sftp_channel.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/exec.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/ssh_connection_kit.h"
#include "tests/temp_dir.h"

namespace kelvo::ssh {
namespace {

using kelvo::testing::ScriptedSshd;
using kelvo::testing::ScriptedSshdScript;
using kelvo::testing::SilentSshPeer;
using kelvo::testing::TempDir;
using testing::Recorder;

// Each test checks a run from both ends: the Recorder in the session context keeps what the client
// reported, and the server's seen() what reached it. The usual path is serve, then login, which
// goes through reach to get past the host key before it authenticates. The known-hosts base
// supplies the `dir` and `store` used throughout, fresh for each test but shared by the cases
// looped over inside one. The helpers report a failure and return null, so a test has to assert on
// the result before using it.
class ScriptedServerTest : public ::testing::Test, protected testing::KnownHostsFile {
  protected:
    std::unique_ptr<ScriptedSshd> serve(ScriptedSshdScript script) {
        auto server = ScriptedSshd::start(std::move(script));
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
        // return. The streamed message is evaluated only on failure, so error() is not called on a
        // good result.
        EXPECT_TRUE(server.has_value()) << error_message(server.error());
        return server ? std::move(*server) : nullptr;
    }

    // A connection to the server that trusted its new host key.
    std::shared_ptr<Connection> reach(std::uint16_t port, const SessionContext& context) {
        // The context's script has to accept the host key prompt; a Recorder made without a script
        // answers Cancel.
        auto connection = ssh_connect("127.0.0.1", port, store, context);
        EXPECT_TRUE(connection.has_value()) << error_message(connection.error());
        return connection ? *connection : nullptr;
    }

    // Logged in with the script's password.
    std::shared_ptr<Connection> login(const ScriptedSshd& server) {
        // Accepting every prompt is enough here: the only one expected is for the host key, as the
        // password is handed over with the credentials.
        auto [recorder, context] =
            Recorder::make([](const Prompt&) -> PromptReply { return PromptAccept{}; });
        auto connection = reach(server.port(), context);
        if (!connection) return nullptr;
        auto user = ssh_authenticate(*connection,
                                     {server.script().user, server.script().password, std::nullopt}, context);
        EXPECT_TRUE(user.has_value()) << error_message(user.error());
        return user ? connection : nullptr;
    }
};

// Keeps the login's own lines and the prompts, in order. "prompt 1 host_key" stays, while "log
// host_key ...", "log reached ..." and the stage lines are dropped, so the expected lists need not
// follow the connection set-up.
std::vector<std::string> auth_lines(const Recorder& recorder) {
    std::vector<std::string> lines;
    for (const auto& line : recorder.lines())
        if (line.starts_with("log auth") || line.starts_with("prompt")) lines.push_back(line);
    return lines;
}

// Partial success must count as a step forward: the key is not tried again, and the method the
// server names next, password, is used on the same connection.
TEST_F(ScriptedServerTest, PartialSuccessOfTheKeyLeadsToThePassword) {
    const auto key_path = testing::make_key(dir, "id_ed25519", "ed25519");
    const std::string key_text = testing::read_text_file(key_path);
    std::string public_line = testing::read_text_file(key_path.string() + ".pub");
    // Cuts "ssh-ed25519 <base64> kelvo-test\n" at its last space, which leaves the "algorithm
    // base64" form the script compares with and drops the newline too. This relies on the key's
    // comment being a single word.
    public_line = public_line.substr(0, public_line.rfind(' '));

    struct Case {
        const char* what;
        // With true the password travels in the credentials and is logged as "saved"; with false
        // the client has to ask, which adds "prompt 2 password" and logs "typed".
        bool stored_password;
        std::vector<std::string> expected;
    };
    // Both cases use the same store yet expect a host key prompt, so the second server must not be
    // known there already. In the lines, "k" is the name given to the key below and "-" stands for
    // an attempt without a detail.
    const Case cases[] = {
        {"stored password",
         true,
         {"prompt 1 host_key", "log auth_offered [publickey]",
          "log auth_trying publickey k (ssh-ed25519) saved", "log auth_rejected publickey partial [password]",
          "log auth_trying password - saved", "log auth_accepted password"}},
        {"typed password",
         false,
         {"prompt 1 host_key", "log auth_offered [publickey]",
          "log auth_trying publickey k (ssh-ed25519) saved", "log auth_rejected publickey partial [password]",
          "prompt 2 password", "log auth_trying password - typed", "log auth_accepted password"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSshdScript script;
        script.key = public_line;
        script.key_partial = true;
        // Passes a copy, so `script` stays readable for the prompt answers, which hold it by
        // reference.
        auto server = serve(script);
        ASSERT_TRUE(server);
        auto [recorder, context] = Recorder::make([&](const Prompt& prompt) -> PromptReply {
            if (std::holds_alternative<PromptPassword>(prompt)) return PromptText{script.password};
            return PromptAccept{};
        });
        auto connection = reach(server->port(), context);
        ASSERT_TRUE(connection);
        ConnectKey key{model::Uuid{}, "k", key_text, std::nullopt};
        std::optional<std::string> password;
        if (c.stored_password) password = script.password;
        // The blanks around the name are deliberate: the returned user and the server's "auth none
        // scripted" both show it trimmed.
        auto user = ssh_authenticate(*connection, {"  scripted ", password, key}, context);
        ASSERT_TRUE(user.has_value()) << error_message(user.error());
        EXPECT_EQ(*user, "scripted");
        EXPECT_EQ(auth_lines(*recorder), c.expected);
        EXPECT_EQ(server->seen(), (std::vector<std::string>{"auth none scripted", "auth publickey partial",
                                                            "auth password accepted"}));
    }
}

TEST_F(ScriptedServerTest, RefusedCommandIsAConnectError) {
    ScriptedSshdScript script;
    script.refuse_exec = true;
    auto server = serve(script);
    ASSERT_TRUE(server);
    auto connection = login(*server);
    ASSERT_TRUE(connection);
    // The refusal must read the same whether or not there is input meant for the command.
    for (std::optional<std::string_view> input :
         {std::optional<std::string_view>(), std::optional<std::string_view>("echo hi\n")}) {
        auto output = ssh_exec_capture(*connection, "true", input);
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error().kind(), ErrorKind::Connect);
        EXPECT_EQ(error_message(output.error()), "could not connect: the server refused to run the command");
    }
    // The connection outlives the refusals.
    EXPECT_FALSE(connection->closed());
    // The last word is the command that was run, `true`, not a flag.
    EXPECT_EQ(server->seen().back(), "exec refused true");
}

// Counterpart of the refusal test: with the default script the same call has to deliver the echoed
// text and exit status 0.
TEST_F(ScriptedServerTest, AcceptedCommandIsNoRefusal) {
    auto server = serve({});
    ASSERT_TRUE(server);
    auto connection = login(*server);
    ASSERT_TRUE(connection);
    auto output = ssh_exec_capture(*connection, "uptime", std::nullopt);
    ASSERT_TRUE(output.has_value()) << error_message(output.error());
    EXPECT_EQ(*output, (ExecOutput{"ran uptime\n", "", 0}));
}

TEST_F(ScriptedServerTest, PeerSilentAfterItsVersionLineFailsTheHandshake) {
    auto peer = SilentSshPeer::start();
    ASSERT_TRUE(peer.has_value()) << error_message(peer.error());
    auto [recorder, context] = Recorder::make();
    // Bounded by the library's own handshake time-out.
    auto connection = ssh_connect("127.0.0.1", (*peer)->port(), store, context);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind(), ErrorKind::Ssh) << error_message(connection.error());
    // Shows that the TCP connection was made, so the error comes from the handshake and not from
    // an unreachable port.
    EXPECT_TRUE(recorder->has_line(fmt::format("log reached 127.0.0.1:{}", (*peer)->port())));
    EXPECT_TRUE(recorder->has_line("stage handshake"));
    // Nothing about a host key: the key exchange never got that far.
    for (const auto& line : recorder->lines()) EXPECT_FALSE(line.starts_with("log host_key")) << line;
    // Only the beginning is compared, because the client may already have sent more after its
    // identification line.
    EXPECT_TRUE((*peer)->received().starts_with("SSH-2.0-Kelvo_0.2.3\r\n")) << (*peer)->received();
}

// Versions from 3 up are accepted, lower ones end the start-up. An extension counts only when its
// version text is exactly "1".
TEST_F(ScriptedServerTest, SftpVersionsAndExtensions) {
    using Extensions = std::vector<std::pair<std::string, std::string>>;
    const Extensions all_one = {{"hardlink@openssh.com", "1"},
                                {"fsync@openssh.com", "1"},
                                {"statvfs@openssh.com", "1"},
                                {"expand-path@openssh.com", "1"},
                                {"limits@openssh.com", "1"}};
    struct Case {
        const char* what;
        std::uint32_t version;
        Extensions extensions;
        std::optional<sftp::SftpExtensions> expected;  // none: the start-up fails
    };
    // "10" catches a comparison that looks only at the first character. An empty SftpExtensions
    // means the channel opens with everything off, unlike nullopt, where it does not open.
    const Case cases[] = {
        {"all at version 1", 3, all_one,
         sftp::SftpExtensions{
             .hardlink = true, .fsync = true, .statvfs = true, .expand_path = true, .limits = true}},
        {"statvfs at 2, hardlink at 2, limits at 2",
         3,
         {{"statvfs@openssh.com", "2"},
          {"hardlink@openssh.com", "2"},
          {"fsync@openssh.com", "1"},
          {"limits@openssh.com", "2"},
          {"expand-path@openssh.com", "10"}},
         sftp::SftpExtensions{.fsync = true}},
        {"unknown and empty versions",
         3,
         {{"other@example.com", "1"}, {"fsync@openssh.com", ""}},
         sftp::SftpExtensions{}},
        {"a higher version", 4, all_one,
         sftp::SftpExtensions{
             .hardlink = true, .fsync = true, .statvfs = true, .expand_path = true, .limits = true}},
        {"version 2", 2, all_one, std::nullopt},
        {"version 0", 0, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSshdScript script;
        script.sftp_version = c.version;
        script.sftp_extensions = c.extensions;
        auto server = serve(script);
        ASSERT_TRUE(server);
        auto connection = login(*server);
        ASSERT_TRUE(connection);
        auto channel = sftp::sftp_open(*connection);
        std::vector<std::string> sftp_seen;
        // Leaves out the login's "auth" lines. The list is taken after sftp_open returned, so it
        // holds whatever the start-up itself asked for.
        for (const auto& line : server->seen())
            if (line.starts_with("sftp") || line.starts_with("subsystem")) sftp_seen.push_back(line);
        if (!c.expected) {
            ASSERT_FALSE(channel.has_value());
            EXPECT_EQ(channel.error().kind(), ErrorKind::Sftp);
            // The version 2 server advertises limits as well, yet nothing may follow the init: the
            // version is judged before any extension is used.
            EXPECT_EQ(sftp_seen, (std::vector<std::string>{"subsystem sftp", "sftp init 3"}));
            continue;
        }
        ASSERT_TRUE(channel.has_value()) << error_message(channel.error());
        const auto& got = (*channel)->extensions();
        EXPECT_EQ(got.hardlink, c.expected->hardlink);
        EXPECT_EQ(got.fsync, c.expected->fsync);
        EXPECT_EQ(got.statvfs, c.expected->statvfs);
        EXPECT_EQ(got.expand_path, c.expected->expand_path);
        EXPECT_EQ(got.limits, c.expected->limits);
        std::vector<std::string> expected_seen{"subsystem sftp", "sftp init 3"};
        if (c.expected->limits) {
            // Exactly one limits request, answered before the channel is returned.
            expected_seen.push_back("sftp extended limits@openssh.com");
            ASSERT_TRUE((*channel)->limits().has_value());
            // The script's four values come back in the order packet, read, write, handles: by
            // default 34000, 32768, 32768 and 64.
            EXPECT_EQ((*channel)->limits()->max_packet_len, script.limits[0]);
            EXPECT_EQ((*channel)->limits()->max_read_len, script.limits[1]);
            EXPECT_EQ((*channel)->limits()->max_write_len, script.limits[2]);
            EXPECT_EQ((*channel)->limits()->max_open_handles, script.limits[3]);
        } else {
            // Also covers limits advertised at version "2", which must not lead to a request.
            EXPECT_FALSE((*channel)->limits().has_value());
        }
        // Compares the whole sequence, so a repeated or stray request fails the case too.
        EXPECT_EQ(sftp_seen, expected_seen);
        // The request limit stays at the constant with or without a limits reply.
        EXPECT_EQ((*channel)->request_limit(), sftp::sftp_request_limit);
    }
}

}  // namespace
}  // namespace kelvo::ssh
