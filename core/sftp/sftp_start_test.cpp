// The SFTP start-up against a real OpenSSH server, and against a shell
// command that answers as no sftp-server does.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/sftp/sftp_channel.h"
#include "core/ssh/connect.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::sftp {
namespace {

// Logs in over a real SSH connection and checks what the SFTP start-up learns from the far end:
// the extensions it counts, the limits and how many requests it sent. One path goes through
// sftp_open to the OpenSSH server. The other goes through start_against, which runs a shell
// command on an exec channel and hands that channel to sftp_start, with version_packet supplying
// the bytes to print. Each test logs in once, and its channels share that connection.
class SftpStartTest : public kelvo::testing::SshdTest, protected ssh::testing::KnownHostsFile {
  protected:
    // A logged-in connection of the key user.
    std::shared_ptr<ssh::Connection> login() {
        return ssh::testing::connect_and_login(sshd().port(), store,
                                               ssh::testing::key_user_credentials(sshd()), {});
    }
};

TEST_F(SftpStartTest, AgainstOpenSsh) {
    auto connection = login();
    ASSERT_TRUE(connection);
    auto sftp = sftp_open(*connection);
    ASSERT_TRUE(sftp.has_value()) << error_message(sftp.error());
    const auto& extensions = (*sftp)->extensions();
    EXPECT_TRUE(extensions.posix_rename);
    EXPECT_TRUE(extensions.hardlink);
    EXPECT_TRUE(extensions.fsync);
    EXPECT_TRUE(extensions.expand_path);
    EXPECT_TRUE(extensions.limits);
    EXPECT_FALSE(extensions.statvfs);  // OpenSSH offers it at version "2"
    ASSERT_TRUE((*sftp)->limits().has_value());
    EXPECT_GT((*sftp)->limits()->max_read_len, 0u);
    // The opening version exchange is not in this count: the shell-command test below completes
    // one too and still expects 0.
    EXPECT_EQ((*sftp)->requests_sent_for_tests(), 1u);  // the limits request alone
    EXPECT_EQ((*sftp)->request_limit(), std::chrono::seconds(30));
}

// An SFTP "server" made of a shell command on an exec channel, for the
// answers OpenSSH's sftp-server never gives.
Result<std::shared_ptr<SftpChannel>> start_against(ssh::Connection& connection, const std::string& command,
                                                   std::chrono::milliseconds limit) {
    auto channel = TRY(connection.open_session_channel());
    TRY(channel->request_exec(command));
    return sftp_start(std::move(channel), limit);
}

// printf text of one VERSION packet offering the given extensions.
std::string version_packet(const std::vector<std::pair<std::string, std::string>>& extensions) {
    // Both pieces are given their lengths, as a plain "\0\0\0\x03" would end at its first NUL and
    // add nothing. They are the VERSION type byte, 2, and protocol version 3 as four big-endian
    // bytes.
    std::string body = std::string("\x02", 1) + std::string("\0\0\0\x03", 4);
    auto put = [&](const std::string& text) {
        const auto n = static_cast<std::uint32_t>(text.size());
        body += static_cast<char>(n >> 24);
        body += static_cast<char>(n >> 16);
        body += static_cast<char>(n >> 8);
        body += static_cast<char>(n);
        body += text;
    };
    for (const auto& [name, version] : extensions) {
        put(name);
        put(version);
    }
    std::string packet;
    const auto n = static_cast<std::uint32_t>(body.size());
    // The length counts the body without itself: for the two extensions used below it is 5 + 24 +
    // 5 + 21 + 5 = 60, sent as 00 00 00 3C. The shift must be signed, since the loop ends when it
    // reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) packet += static_cast<char>((n >> shift) & 0xFF);
    packet += body;
    std::string escaped;
    // Three octal digits for each byte, so a digit after it is not read into the escape, and no
    // quote or percent sign reaches the shell's printf as itself.
    for (unsigned char c : packet) escaped += fmt::format("\\{:03o}", c);
    return escaped;
}

TEST_F(SftpStartTest, ExtensionsCountOnlyAtVersionOneAndSilenceTimesOut) {
    auto connection = login();
    ASSERT_TRUE(connection);
    // The client's opening packet is 9 bytes (length 4, type 1, version 4), so head takes just
    // that before the answer goes out. The last sleep keeps the channel open while the start-up
    // finishes.
    auto odd = start_against(*connection,
                             "head -c 9 >/dev/null; printf '" +
                                 version_packet({{"hardlink@openssh.com", "2"}, {"fsync@openssh.com", "1"}}) +
                                 "'; sleep 5",
                             std::chrono::seconds(5));
    ASSERT_TRUE(odd.has_value()) << error_message(odd.error());
    EXPECT_FALSE((*odd)->extensions().hardlink);
    EXPECT_TRUE((*odd)->extensions().fsync);
    EXPECT_FALSE((*odd)->limits().has_value());
    EXPECT_EQ((*odd)->requests_sent_for_tests(), 0u);

    // The command stays silent for far longer than the 500 ms limit, so the limit ends the
    // start-up and not a closing channel.
    auto silent = start_against(*connection, "sleep 10", std::chrono::milliseconds(500));
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().kind(), ErrorKind::Timeout);

    // Here the command ends at once without a byte, well inside the 5 s, so the error must be of
    // the Sftp kind and not a timeout.
    auto closing = start_against(*connection, "true", std::chrono::seconds(5));
    ASSERT_FALSE(closing.has_value());
    EXPECT_EQ(closing.error().kind(), ErrorKind::Sftp);
}

}  // namespace
}  // namespace kelvo::sftp
