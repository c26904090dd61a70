// The transfer commands against the harness's sshd (its SFTP subsystem the
// logging proxy in front of OpenSSH's sftp-server), with real files.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <map>
#include <mutex>
#include <random>

#include "app/files/files_test_support.h"
#include "app/files/transfer_test_support.h"
#include "app/files/transfer_commands.h"
#include "app/commands/bodies.h"
#include "tests/file_trees.h"

namespace kelvo::app::files {
namespace {

using namespace testing;

class TransferTest : public RemoteFilesTest {
  protected:
    Result<JsonText> download(const std::string& remote, const fs::path& local_dir, bool overwrite,
                              const std::shared_ptr<Progress>& progress = std::make_shared<Progress>()) {
        return run_body(runtime, sftp_download(*state, id, remote, local_dir.string(), overwrite, ++transfer,
                                               shell::Channel(progress, 1), true));
    }
    // A transfer whose progress hook cancels it once bytes have moved.
    std::shared_ptr<Progress> cancelling() { return cancel_on_first_bytes(*state, transfer); }
    kelvo::testing::TempDir local_dir{"kelvo-transfer-local"};
    std::uint64_t transfer = 0;
};

TEST_F(TransferTest, TheCommandsReportOnTheirChannelAndAnswerWithTheSummary) {
    const fs::path top = local_dir.path() / "tree";
    fs::create_directories(top / "sub");
    write_file(top / "a.bin", random_bytes(300'000, 1));
    write_file(top / "sub" / "b", "b");
    fs::create_symlink("a.bin", top / "link");

    // A folder asked for as one archive goes as one tar stream, links passed over.
    auto progress = std::make_shared<Progress>();
    auto up = run_body(runtime, sftp_upload(*state, id, top.string(), remote_dir.path().string(), false, 7,
                                            shell::Channel(progress, 1), true));
    EXPECT_EQ(outcome(up), summary(2, 300'001, 1));
    auto messages = progress->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{300'001}));
    EXPECT_EQ(messages.back(), std::make_pair(std::uint64_t{300'001}, std::uint64_t{300'001}));
    EXPECT_EQ(read_file(remote("tree/a.bin")), read_file(top / "a.bin"));

    own_tree(remote("tree"));
    const fs::path back = local_dir.path() / "back";
    fs::create_directories(back);
    EXPECT_EQ(outcome(download(remote("tree").string(), back, false)), summary(2, 300'001, 0));
    EXPECT_EQ(read_file(back / "tree" / "sub" / "b"), "b");
}

TEST_F(TransferTest, ACancelByTransferIdStopsThatTransferOnly) {
    const std::string big = random_bytes(16u << 20, 3);
    write_file(remote("big"), big);
    own(remote("big"), 0644);
    write_file(local_dir.path() / "big", "old");
    EXPECT_EQ(outcome(download(remote("big").string(), local_dir.path(), true, cancelling())), "cancelled: cancelled");
    EXPECT_EQ(read_file(local_dir.path() / "big"), "old");
    EXPECT_FALSE(fs::exists(local_dir.path() / "big.part"));
    // The flag went with the transfer: its id cancels nothing now, and the
    // next transfer starts uncancelled.
    (void)commands::transfer_cancel(*state, transfer);
    EXPECT_EQ(outcome(download(remote("big").string(), local_dir.path(), true)), summary(1, big.size(), 0));
    EXPECT_TRUE(read_file(local_dir.path() / "big") == big);
}

TEST_F(TransferTest, AServerFailureDropsTheSessionsChannel) {
    write_file(remote("f"), "f");
    own(remote("f"), 0644);
    EXPECT_EQ(outcome(download("/", local_dir.path(), false)), "invalid: \"\" is not a valid file name");
    ASSERT_TRUE(state->sftp_cached(id));
    script("status stat * 4 boom");
    EXPECT_EQ(outcome(download(remote("f").string(), local_dir.path(), false)), "sftp: file transfer error: boom");
    EXPECT_FALSE(state->sftp_cached(id));
    script("");
    EXPECT_EQ(outcome(download(remote("f").string(), local_dir.path(), false)), summary(1, 1, 0));
    EXPECT_EQ(log_of("start").size(), 2u);
    EXPECT_EQ(outcome(run_body(runtime, sftp_upload(*state, 999, remote("f").string(), "/", false, 1,
                                                    shell::Channel(), std::nullopt))),
              "session_closed: the session is closed");
}

// Named on their own, a FIFO (whose OPEN blocks), a socket and /dev/zero
// (which never ends) are refused before any OPEN, plainly and as archives;
// inside a folder they are passed over and counted.
TEST_F(TransferTest, SpecialFilesAreRefusedByNameAndPassedOverInAFolder) {
    ASSERT_EQ(::mkfifo(remote("fifo").c_str(), 0666), 0);
    make_socket(remote("sock"));
    fs::create_directories(remote("d"));
    write_file(remote("d/f"), "file");
    ASSERT_EQ(::mkfifo(remote("d/fifo").c_str(), 0666), 0);
    make_socket(remote("d/sock"));
    ASSERT_EQ(::mknod(remote("d/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    fs::create_symlink("loop", remote("d/loop"));
    own_tree(remote_dir.path());
    const std::vector<std::string> named = {remote("fifo").string(), remote("sock").string(), "/dev/zero"};

    for (bool archive : {false, true}) {
        const fs::path into = local_dir.path() / (archive ? "archive" : "plain");
        fs::create_directories(into);
        auto get = [&](const std::string& path) {
            return run_body(runtime, sftp_download(*state, id, path, into.string(), false, ++transfer,
                                                   shell::Channel(std::make_shared<Progress>(), 1), archive));
        };
        for (const auto& path : named)
            EXPECT_EQ(outcome(get(path)), "invalid: \"" + path + "\" is not a regular file") << archive;
        EXPECT_TRUE(fs::is_empty(into)) << archive;
        // The server's tar leaves the socket out of its stream.
        EXPECT_EQ(outcome(get(remote("d").string())), summary(1, 4, archive ? 3 : 4)) << archive;
        EXPECT_EQ(kelvo::testing::tree_of(into / "d"),
                  (std::map<std::string, std::string>{{"f", "file file"}}))
            << archive;
    }
    for (const auto& path : named) EXPECT_TRUE(log_of("open " + path).empty()) << path;
    EXPECT_TRUE(state->sftp_cached(id));
}

}  // namespace
}  // namespace kelvo::app::files
