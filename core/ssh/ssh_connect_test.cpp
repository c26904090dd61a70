// Connecting, host keys and authentication against a real OpenSSH server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files/unique_fd.h"
#include "core/keys/key_text.h"
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/small_tmpfs.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::ssh {
namespace {

using kelvo::testing::SshdHarness;
using kelvo::testing::SshdTest;
using kelvo::testing::SshKeyType;
using kelvo::testing::TempDir;
using testing::make_key;
using testing::read_text_file;
using testing::Recorder;

PromptReply accept(const Prompt&) {
    return PromptAccept{};
}

model::KnownHost entry_of(std::string host, std::uint16_t port, const std::string& line) {
    auto space = line.find(' ');
    return {std::move(host), port, line.substr(0, space), line, "SHA256:stored", 5};
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
    const files::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

class SshConnectTest : public SshdTest {
  protected:
    Result<std::shared_ptr<Connection>> connect(const SessionContext& context,
                                                std::string host = "127.0.0.1") {
        return ssh_connect(host, sshd().port(), known.store, context);
    }
    // Connected with the host key already trusted.
    std::shared_ptr<Connection> connected(const SessionContext& context) {
        auto [recorder, first] = Recorder::make(accept);
        if (!connect(first)) return nullptr;
        auto again = connect(context);
        EXPECT_TRUE(again.has_value());
        return again ? *again : nullptr;
    }
    ConnectKey key_of(const std::filesystem::path& path,
                      std::optional<std::string> passphrase = std::nullopt) {
        return {model::Uuid{}, "test key", read_text_file(path), std::move(passphrase)};
    }

    testing::KnownHostsFile known;
};

TEST_F(SshConnectTest, NewHostKeyIsPromptedAcceptedStoredThenTrusted) {
    auto [recorder, context] = Recorder::make(accept);
    auto connection = connect(context);
    ASSERT_TRUE(connection.has_value()) << error_message(connection.error());
    const auto port = sshd().port();
    EXPECT_EQ(recorder->lines(), (std::vector<std::string>{
                                     fmt::format("log connecting 127.0.0.1:{}", port),
                                     fmt::format("log reached 127.0.0.1:{}", port),
                                     "stage handshake",
                                     "log host_key new ssh-ed25519",
                                     "log waiting host_key",
                                     "prompt 1 host_key",
                                     "log host_key_accepted",
                                 }));
    auto prompt = std::get<PromptHostKey>(recorder->prompts().at(0));
    EXPECT_EQ(prompt.host, "127.0.0.1");
    EXPECT_EQ(prompt.port, port);
    EXPECT_TRUE(prompt.known.empty());
    ASSERT_EQ(known.shared->store.hosts.size(), 1u);
    EXPECT_EQ(known.shared->store.hosts[0].public_key, sshd().host_public_key_line());
    EXPECT_EQ(prompt.fingerprint, known.shared->store.hosts[0].fingerprint);
    auto saved = known_hosts::known_hosts_load(known.shared->store.path);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->hosts.size(), 1u);

    auto [second, second_context] = Recorder::make();
    ASSERT_TRUE(connect(second_context).has_value());
    EXPECT_EQ(second->lines().back(), "log host_key trusted ssh-ed25519");
    EXPECT_TRUE(second->prompts().empty());
}

TEST_F(SshConnectTest, ChangedKeyListsTheStoredKeysAndKeepsOtherPorts) {
    const std::string old_line =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    // The host differs only in letter case; the name resolves to ::1 (refused:
    // the server listens on 127.0.0.1 only) before 127.0.0.1.
    known.shared->store.hosts = {
        entry_of("LocalHost", sshd().port(), old_line),
        entry_of("localhost", static_cast<std::uint16_t>(sshd().port() + 1), old_line)};
    auto [recorder, context] = Recorder::make(accept);
    auto connection = connect(context, "localhost");
    ASSERT_TRUE(connection.has_value()) << error_message(connection.error());
    EXPECT_TRUE(recorder->has_line(fmt::format("log reached 127.0.0.1:{}", sshd().port())));
    EXPECT_TRUE(recorder->has_line("log host_key changed ssh-ed25519"));
    auto prompt = std::get<PromptHostKey>(recorder->prompts().at(0));
    ASSERT_EQ(prompt.known.size(), 1u);
    EXPECT_EQ(prompt.known[0], (KnownKey{"ssh-ed25519", "SHA256:stored", 5}));

    const auto& hosts = known.shared->store.hosts;
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].port, sshd().port() + 1);
    EXPECT_EQ(hosts[1].host, "localhost");
    EXPECT_EQ(hosts[1].public_key, sshd().host_public_key_line());
}

TEST_F(SshConnectTest, RefusedHostKeysLeaveTheStoreUnchanged) {
    struct Case {
        const char* name;
        Recorder::Script script;
        bool interactive;
    };
    const Case cases[] = {
        {"cancel", [](const Prompt&) -> PromptReply { return PromptCancel{}; }, true},
        {"text",
         [](const Prompt&) -> PromptReply {
             return PromptText{"yes", false};
         },
         true},
        {"answers", [](const Prompt&) -> PromptReply { return PromptAnswers{{"yes"}}; }, true},
        {"not interactive", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [recorder, context] = Recorder::make(c.script);
        context.interactive = c.interactive;
        auto connection = connect(context);
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error().kind(), ErrorKind::HostKeyRejected);
        EXPECT_TRUE(known.shared->store.hosts.empty());
        EXPECT_EQ(recorder->prompts().size(), c.interactive ? 1u : 0u);
    }
}

TEST_F(SshConnectTest, AnAcceptedKeyThatCannotBeSavedFailsTheConnectionAndSaysSo) {
    kelvo::testing::SmallTmpfs disk(16);
    ASSERT_EQ(disk.error(), "");
    {
        // Fill the disk to its last byte.
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    struct Case {
        const char* name;
        std::filesystem::path file;
        const char* reason;
    };
    const Case cases[] = {
        {"no folder", known.dir / "missing-folder" / "known_hosts.json", "No such file or directory"},
        {"full disk", disk / "known_hosts.json", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed save keeps the trust in memory for the next save: each
        // case starts from a store that never saw the key.
        known.shared->store.hosts.clear();
        known.shared->store.path = c.file;
        auto [recorder, context] = Recorder::make(accept);
        auto connection = connect(context);
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error().kind(), ErrorKind::Io);
        const std::string text = error_message(connection.error());
        EXPECT_TRUE(text.starts_with("i/o error: the server's key could not be saved: ")) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_FALSE(recorder->has_line("log host_key_accepted"));
        EXPECT_FALSE(std::filesystem::exists(c.file.parent_path() / "known_hosts.tmp"));
    }
}

TEST_F(SshConnectTest, TheServerLogsTheClientIdentification) {
    auto [recorder, context] = Recorder::make(accept);
    ASSERT_TRUE(connect(context).has_value());
    EXPECT_TRUE(sshd().wait_for_log("remote software version Kelvo_0.2.3")) << sshd().read_log();
}

TEST_F(SshConnectTest, KeyLoginsForEachKeyType) {
    TempDir keys("kelvo-keys");
    for (std::string type : {"ed25519", "rsa", "ecdsa"}) {
        SCOPED_TRACE(type);
        auto path = make_key(keys, "id_" + type, type);
        ASSERT_TRUE(
            sshd().authorize_key(sshd().key_user(), read_text_file(path.string() + ".pub")).has_value());
        auto [recorder, context] = Recorder::make();
        auto connection = connected(context);
        ASSERT_TRUE(connection);
        ConnectCredentials credentials{"  " + sshd().key_user() + " ", "unused", key_of(path)};
        auto user = ssh_authenticate(*connection, credentials, context);
        ASSERT_TRUE(user.has_value()) << error_message(user.error());
        EXPECT_EQ(*user, sshd().key_user());
        EXPECT_TRUE(recorder->has_line("log auth_accepted publickey"));
        std::string algorithm = type == "ed25519" ? "ssh-ed25519"
                                : type == "rsa"   ? "ssh-rsa"
                                                  : "ecdsa-sha2-nistp256";
        EXPECT_TRUE(
            recorder->has_line(fmt::format("log auth_trying publickey test key ({}) saved", algorithm)));
    }
}

class RsaSha512OnlyTest : public SshConnectTest {
  protected:
    kelvo::testing::SshdOptions sshd_options() const override {
        return {.settings = {"PubkeyAcceptedAlgorithms rsa-sha2-512"}};
    }
};

// The server takes RSA signatures with SHA-512 only, so a login proves that
// the client chose rsa-sha2-512 and not SHA-1.
TEST_F(RsaSha512OnlyTest, RsaKeySignsWithSha512) {
    auto [recorder, context] = Recorder::make();
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    auto path = sshd().client_key_path(SshKeyType::Rsa);
    auto user = ssh_authenticate(*connection, {sshd().key_user(), std::nullopt, key_of(path)}, context);
    ASSERT_TRUE(user.has_value()) << error_message(user.error());
}

TEST_F(SshConnectTest, EncryptedKeyIsUnlockedOnTheNthPassphrase) {
    TempDir keys("kelvo-keys");
    auto path = make_key(keys, "id_locked", "ed25519", "right horse");
    ASSERT_TRUE(sshd().authorize_key(sshd().key_user(), read_text_file(path.string() + ".pub")).has_value());
    for (int right_at = 1; right_at <= 3; ++right_at) {
        SCOPED_TRACE(right_at);
        int asked = 0;
        auto [recorder, context] = Recorder::make([&](const Prompt& prompt) -> PromptReply {
            EXPECT_EQ(std::get<PromptKeyPassphrase>(prompt).attempt, static_cast<std::uint32_t>(++asked));
            return PromptText{asked == right_at ? "right horse" : "wrong", true};
        });
        auto connection = connected(context);
        ASSERT_TRUE(connection);
        auto user = ssh_authenticate(*connection, {sshd().key_user(), std::nullopt, key_of(path)}, context);
        ASSERT_TRUE(user.has_value()) << error_message(user.error());
        EXPECT_EQ(asked, right_at);
        ASSERT_EQ(recorder->secrets().size(), 1u);
        EXPECT_EQ(std::get<RememberPassphrase>(recorder->secrets()[0]).value, "right horse");
    }
}

TEST_F(SshConnectTest, KeyPassphraseFailures) {
    TempDir keys("kelvo-keys");
    auto path = make_key(keys, "id_locked", "ed25519", "right horse");
    {
        SCOPED_TRACE("three wrong passphrases, the stored one stale");
        int asked = 0;
        auto [recorder, context] = Recorder::make([&](const Prompt&) -> PromptReply {
            ++asked;
            return PromptText{"wrong", false};
        });
        auto unlocked = unlock_private_key(key_of(path, "stale"), context);
        ASSERT_FALSE(unlocked.has_value());
        EXPECT_EQ(unlocked.error(), Error::key("the passphrase is wrong"));
        EXPECT_EQ(asked, 3);
    }
    {
        SCOPED_TRACE("cancelled");
        auto [recorder, context] = Recorder::make();
        auto unlocked = unlock_private_key(key_of(path), context);
        ASSERT_FALSE(unlocked.has_value());
        EXPECT_EQ(unlocked.error().kind(), ErrorKind::Cancelled);
    }
    {
        SCOPED_TRACE("damaged key: no prompt");
        auto [recorder, context] = Recorder::make();
        ConnectKey damaged{model::Uuid{}, "bad",
                           "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
                           std::nullopt};
        auto unlocked = unlock_private_key(damaged, context);
        ASSERT_FALSE(unlocked.has_value());
        EXPECT_EQ(unlocked.error().kind(), ErrorKind::Key);
        EXPECT_TRUE(recorder->prompts().empty());
    }
}

TEST_F(SshConnectTest, StoredPasswordWhenPublicKeyIsNotOffered) {
    TempDir keys("kelvo-keys");
    auto path = make_key(keys, "id_unused", "ed25519");
    auto [recorder, context] = Recorder::make();
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    // The password user's server side offers publickey too; a key that is
    // not authorized is rejected and the stored password follows.
    auto user =
        ssh_authenticate(*connection, {sshd().password_user(), sshd().password(), key_of(path)}, context);
    ASSERT_TRUE(user.has_value()) << error_message(user.error());
    EXPECT_TRUE(recorder->has_line("log auth_trying password - saved"));
    EXPECT_TRUE(recorder->has_line("log auth_accepted password"));
}

TEST_F(SshConnectTest, ThreeRefusedTypedPasswordsFail) {
    std::vector<std::uint32_t> attempts;
    auto [recorder, context] = Recorder::make([&](const Prompt& prompt) -> PromptReply {
        attempts.push_back(std::get<PromptPassword>(prompt).attempt);
        return PromptText{"not it", true};
    });
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    auto user = ssh_authenticate(*connection, {sshd().password_user(), std::nullopt, std::nullopt}, context);
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), ErrorKind::AuthFailed);
    EXPECT_EQ(attempts, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(recorder->secrets().empty());  // refused passwords are never kept
}

TEST_F(SshConnectTest, TypedUserNameAndAcceptedPasswordAreHandedBack) {
    auto [recorder, context] = Recorder::make([&](const Prompt& prompt) -> PromptReply {
        if (std::holds_alternative<PromptUsername>(prompt))
            return PromptText{" " + sshd().password_user() + " ", true};
        return PromptText{sshd().password(), true};
    });
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    auto user = ssh_authenticate(*connection, {"", std::nullopt, std::nullopt}, context);
    ASSERT_TRUE(user.has_value()) << error_message(user.error());
    EXPECT_EQ(*user, sshd().password_user());
    EXPECT_EQ(recorder->secrets(), (std::vector<RememberedSecret>{RememberUsername{sshd().password_user()},
                                                                  RememberPassword{sshd().password()}}));
}

TEST_F(SshConnectTest, NonInteractiveContextWithoutUserNameIsCancelled) {
    auto [recorder, context] = Recorder::make();
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    context.interactive = false;
    auto user = ssh_authenticate(*connection, {"  ", std::nullopt, std::nullopt}, context);
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), ErrorKind::Cancelled);
}

class KeyboardInteractiveOnlyTest : public SshConnectTest {
  protected:
    kelvo::testing::SshdOptions sshd_options() const override {
        return {.settings = {"PasswordAuthentication no", "Banner /etc/hostname"}};
    }
};

TEST_F(KeyboardInteractiveOnlyTest, StoredPasswordAnswersTheSingleHiddenQuestion) {
    auto [recorder, context] = Recorder::make();
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    auto user =
        ssh_authenticate(*connection, {sshd().password_user(), sshd().password(), std::nullopt}, context);
    ASSERT_TRUE(user.has_value()) << error_message(user.error());
    EXPECT_TRUE(recorder->prompts().empty());
    EXPECT_TRUE(recorder->has_line("log auth_trying keyboard-interactive - saved"));
    EXPECT_TRUE(recorder->has_line("log auth_accepted keyboard-interactive"));
    EXPECT_TRUE(recorder->has_line("banner " + read_text_file("/etc/hostname")));
}

TEST_F(KeyboardInteractiveOnlyTest, QuestionsGoToTheUserWithoutAStoredPassword) {
    auto [recorder, context] = Recorder::make([&](const Prompt& prompt) -> PromptReply {
        auto& questions = std::get<PromptKeyboardInteractive>(prompt);
        EXPECT_EQ(questions.prompts.size(), 1u);
        return PromptAnswers{{sshd().password()}};
    });
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    auto user = ssh_authenticate(*connection, {sshd().password_user(), std::nullopt, std::nullopt}, context);
    ASSERT_TRUE(user.has_value()) << error_message(user.error());
    EXPECT_TRUE(recorder->has_line("log waiting answers"));
    EXPECT_TRUE(recorder->has_line("log auth_accepted keyboard-interactive"));
}

TEST_F(KeyboardInteractiveOnlyTest, WrongNumberOfAnswersCancels) {
    auto [recorder, context] = Recorder::make([](const Prompt&) -> PromptReply {
        return PromptAnswers{{"a", "b"}};
    });
    auto connection = connected(context);
    ASSERT_TRUE(connection);
    auto user = ssh_authenticate(*connection, {sshd().password_user(), std::nullopt, std::nullopt}, context);
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), ErrorKind::Cancelled);
}

// Failures that need no server.
TEST(SshConnectFailure, UnreachableAndUnresolvable) {
    testing::KnownHostsFile known;
    {
        auto [recorder, context] = Recorder::make();
        auto connection = ssh_connect("127.0.0.1", closed_port(), known.store, context);
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error(), Error::connect("Connection refused (os error 111)"));
        EXPECT_EQ(recorder->lines().size(), 1u);  // connecting only
    }
    {
        auto [recorder, context] = Recorder::make();
        auto connection = ssh_connect("no-such-host.invalid", 22, known.store, context);
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error().kind(), ErrorKind::Connect);
        EXPECT_EQ(recorder->lines().size(), 1u);
    }
}

TEST(SshConnectFailure, PeerClosingBeforeIdentificationIsAnSshError) {
    testing::KnownHostsFile known;
    files::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::thread closer([fd = listener.get()] { const files::UniqueFd peer(::accept(fd, nullptr, nullptr)); });
    auto [recorder, context] = Recorder::make();
    auto connection = ssh_connect("127.0.0.1", ntohs(address.sin_port), known.store, context);
    closer.join();
    listener.reset();
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind(), ErrorKind::Ssh);
    EXPECT_EQ(recorder->lines().back(), "stage handshake");
}

TEST(SocketAddressText, Ipv6WithAndWithoutScope) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(22);
    inet_pton(AF_INET6, "2001:db8::7", &v6.sin6_addr);
    EXPECT_EQ(socket_address_text(reinterpret_cast<sockaddr*>(&v6), sizeof v6), "[2001:db8::7]:22");
    v6.sin6_scope_id = 3;
    inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
    EXPECT_EQ(socket_address_text(reinterpret_cast<sockaddr*>(&v6), sizeof v6), "[fe80::1%3]:22");
}

}  // namespace
}  // namespace kelvo::ssh
