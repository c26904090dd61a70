// Uploads and downloads of files and folder trees against the harness's
// sshd (OpenSSH's sftp-server), with real files on both sides.

#include "core/sftp/sftp_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "core/files/unique_fd.h"
#include "core/sftp/sftp_channel.h"
#include "core/sftp/sftp_copy.h"
#include "core/sftp/sftp_fetch.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/as_account.h"
#include "tests/key_user_files.h"
#include "tests/process_tree.h"
#include "tests/shared_folder.h"
#include "tests/small_tmpfs.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::sftp {
namespace {

namespace fs = std::filesystem;
using ssh::testing::Recorder;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;
// Runs uploads and downloads over a live SFTP channel and judges them by what then lies on disk,
// since both the remote and the local folder are on this machine. The fixture logs in and opens a
// channel for each test; its upload and download helpers go through the tree functions with a new
// cancel flag, while other tests call the single-file functions with a CopyContext of their own.
// Results are turned into one line of text for comparison. Files planted on the remote side are
// given to the key user, the account the server works as.
std::string random_bytes(std::size_t n, unsigned seed) {
    // The same seed gives the same bytes again, so a test can check a file without keeping its
    // contents: f7 of the small files is compared with seed 27, from 20 + 7.
    std::mt19937_64 engine(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(engine());
    return out;
}

// Every entry below `root` by relative path: files to their size and a hash
// of their bytes (short failure texts), folders to "/", links to "->".
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = entry.path().lexically_relative(root).string();
        // Asked before the other kinds, because is_directory and is_regular_file follow a link:
        // "link" to a.bin would otherwise be listed as a second file with a.bin's bytes.
        if (entry.is_symlink())
            out[rel] = "->";
        else if (entry.is_directory())
            out[rel] = "/";
        else if (entry.is_regular_file()) {
            const std::string bytes = read_text_file(entry.path());
            // std::hash has to give equal results only within one run of a program. That is enough
            // here, as the two trees compared are both read by this process, but the text is no
            // good as a stored expectation.
            out[rel] =
                std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
        } else
            out[rel] = "special";
    }
    return out;
}

using kelvo::testing::descendants_named;

// Kills the process and waits (bounded) until it has ended.
void kill_and_wait(pid_t pid) {
    // A fatal assertion leaves only the function it stands in, so a caller goes on after a failure
    // here; it also needs that function to return void.
    ASSERT_TRUE(kelvo::testing::kill_and_wait(pid))
        << "sftp-server " << pid << " still ran 10 s after SIGKILL";
}

// Hidden names are listed too, so a leftover temporary such as ".kelvo-....part" shows up in the
// comparison.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// Success and failure both become one line, so a single EXPECT_EQ covers the counts or the error's
// kind and text. A cancelled transfer reads "cancelled: cancelled".
std::string outcome(const Result<FetchSummary>& result) {
    if (!result) return std::string(error_code(result.error().kind())) + ": " + error_message(result.error());
    return std::to_string(result->files) + " files, " + std::to_string(result->bytes) + " bytes, " +
           std::to_string(result->skipped) + " skipped";
}

// Built through outcome so that the expected and the seen text cannot drift apart in wording:
// summary(1, 3, 0) is "1 files, 3 bytes, 0 skipped".
std::string summary(std::uint64_t files, std::uint64_t bytes, std::uint64_t skipped) {
    return outcome(FetchSummary{files, bytes, skipped});
}

// The progress a transfer reported, and a hook run on each report.
struct Progress {
    // Guards messages while a transfer runs, as a folder's files are copied three at a time. The
    // tests read messages without it, once the transfer has returned. The hook is set before the
    // transfer starts and is not changed after.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> messages;
    std::function<void(std::uint64_t)> hook;
};

// Gives each test its own login, SFTP channel and pair of temporary folders. A test that kills the
// server must put a newly opened channel into the channel member before it goes on, since the old
// one is dead while the connection lives on.
class TransferTest : public kelvo::testing::SshdTest, protected ssh::testing::KnownHostsFile {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A skip or fatal failure in the base's SetUp returns only from that function, so it has
        // to be looked for here; going on would try to connect to a server that may not be
        // running.
        if (IsSkipped() || HasFatalFailure()) return;
        // The server acts as the key user, who must be able to make entries in a folder this
        // process created.
        own(remote_dir.path(), 0755);
        auto [recorder, context] =
            Recorder::make([](const ssh::Prompt&) -> ssh::PromptReply { return ssh::PromptAccept{}; });
        auto made = ssh::ssh_connect("127.0.0.1", sshd().port(), store, context);
        ASSERT_TRUE(made) << error_message(made.error());
        auto user = ssh::ssh_authenticate(**made, ssh::testing::key_user_credentials(sshd()), context);
        ASSERT_TRUE(user) << error_message(user.error());
        connection = *made;
        auto opened = sftp_open(*connection);
        ASSERT_TRUE(opened) << error_message(opened.error());
        channel = *opened;
        channel->set_request_limit_for_tests(std::chrono::seconds(30));
    }
    void TearDown() override {
        // The channel goes before the connection it runs on. The connection is null when SetUp
        // stopped early, hence the test before disconnecting.
        channel.reset();
        if (connection) connection->disconnect();
    }

    void own(const fs::path& path, mode_t mode) const { kelvo::testing::give_to_key_user(path, mode); }
    void own_tree(const fs::path& root) const { kelvo::testing::give_tree_to_key_user(root); }
    fs::path remote(std::string_view name) const { return remote_dir.path() / name; }

    // Takes a copy of the cancel pointer as it is now, so the fixture's flag must be set before
    // this is called. The temporary tag stays empty: an upload then picks a new one, and a
    // download's partial files carry none.
    TransferJob job(bool overwrite, const std::shared_ptr<Progress>& progress) {
        return TransferJob{overwrite, cancel, [progress](std::uint64_t done, std::uint64_t total) {
                               {
                                   // The lock ends with this inner block, before the hook runs, so
                                   // a slow hook does not hold up another file's report.
                                   std::lock_guard lock(progress->mutex);
                                   progress->messages.emplace_back(done, total);
                               }
                               if (progress->hook) progress->hook(done);
                           }};
    }
    Result<FetchSummary> upload(const fs::path& local, const fs::path& remote_dir, bool overwrite,
                                const std::shared_ptr<Progress>& progress = std::make_shared<Progress>()) {
        // A new flag for each transfer, because a cancelling hook leaves the old one set and the
        // next transfer would stop at once. It has to be in place before job copies the pointer.
        cancel = std::make_shared<std::atomic<bool>>(false);
        return sftp_upload_tree(*channel, local, remote_dir.string(), job(overwrite, progress));
    }
    Result<FetchSummary> download(const std::string& remote, const fs::path& local_dir, bool overwrite,
                                  const std::shared_ptr<Progress>& progress = std::make_shared<Progress>()) {
        cancel = std::make_shared<std::atomic<bool>>(false);
        return sftp_download_tree(*channel, remote, local_dir, job(overwrite, progress));
    }
    // What a copy meets once 40% of its bytes have moved: nothing, a
    // cancel, or its server's SFTP process killed.
    enum class MidCopy { Goes, Cancels, KillsServer };
    // A counter for `total` bytes whose clock moves a second at each look,
    // so that every chunk reports, and which does what `stop` says at 40%;
    // `fired` says it did.
    TransferCounter stopping_counter(std::uint64_t total, MidCopy stop,
                                     const std::shared_ptr<std::atomic<bool>>& cancel, bool& fired) {
        // Held by a shared pointer because the counter keeps the clock after this function has
        // returned. The caller's fired is held by reference instead, so it must outlive the
        // counter.
        auto now = std::make_shared<std::uint64_t>(0);
        return progress_report(
            total,
            [this, total, stop, cancel, &fired](std::uint64_t done, std::uint64_t) {
                // Whole-number form of "less than 40%". For the 24 MiB upload (25,165,824 bytes)
                // the first report of at least 10,066,330 bytes gets past it; smaller ones return,
                // and so does each report after the first that fired.
                if (fired || stop == MidCopy::Goes || done * 10 < total * 4) return;
                fired = true;
                if (stop == MidCopy::Cancels) {
                    // This is the flag passed in, which hides the fixture's member of the same
                    // name. It must be the one in the copy's CopyContext, or the copy would run to
                    // its end.
                    cancel->store(true);
                    return;
                }
                const auto servers = descendants_named(sshd().pid(), "sftp-server");
                // With exactly one server running, the process killed is surely the one serving
                // this copy. A channel still open from an earlier case would make two and leave it
                // to chance.
                ASSERT_EQ(servers.size(), 1u);
                kill_and_wait(servers.front());
            },
            [now] { return *now += 1'000'000'000; });
    }
    // Progress whose hook cancels the transfer once bytes have moved.
    std::shared_ptr<Progress> cancelling() {
        auto progress = std::make_shared<Progress>();
        // Looks up the fixture's flag when it runs, not when it is made. That matters, since
        // cancelling() is evaluated as an argument, before upload or download puts its new flag in
        // place. The first report, of 0 bytes, is let pass so that the copy is under way when it
        // is stopped.
        progress->hook = [this](std::uint64_t done) {
            if (done > 0) cancel->store(true);
        };
        return progress;
    }

    kelvo::testing::TempDir remote_dir{"kelvo-transfer-remote"};
    kelvo::testing::TempDir local_dir{"kelvo-transfer-local"};
    std::shared_ptr<ssh::Connection> connection;
    std::shared_ptr<SftpChannel> channel;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(TransferTest, AFolderGoesUpAndComesBackWhole) {
    const fs::path top = local_dir.path() / "tree";
    fs::create_directories(top / "sub" / "deeper");
    fs::create_directories(top / "it's a b");
    fs::create_directories(top / "empty");
    std::string cyrillic;
    for (int i = 0; i < 83; ++i) cyrillic += "ж";  // 166 bytes
    write_text_file(top / "a.bin", random_bytes(300'000, 1));
    write_text_file(top / "empty.txt", "");
    // Three bytes more than 1 MiB, so the last chunk is a short one: eight chunks of 131,072 bytes
    // and one of 3.
    write_text_file(top / "it's a b" / "b \"q\".bin", random_bytes(1'048'579, 2));
    write_text_file(top / "sub" / "deeper" / std::string(101, 'n'), "hundred");
    write_text_file(top / "sub" / cyrillic, "cyrillic");
    fs::create_symlink("a.bin", top / "link");
    fs::create_symlink("/nowhere", top / "dangling");
    ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0644), 0);
    // The two small texts add 7 and 8 bytes and empty.txt adds none, which makes 1,348,594 in all.
    const std::uint64_t bytes = 300'000 + 1'048'579 + 7 + 8;

    auto progress = std::make_shared<Progress>();
    // The five files include the empty one, and folders are not counted. The three skipped are the
    // two links and the FIFO, which are then taken out of the expected tree.
    EXPECT_EQ(outcome(upload(top, remote_dir.path(), false, progress)), summary(5, bytes, 3));
    auto expected = tree_of(top);
    for (const char* gone : {"link", "dangling", "fifo"}) expected.erase(gone);
    EXPECT_EQ(tree_of(remote("tree")), expected);
    ASSERT_FALSE(progress->messages.empty());
    // The tree is walked before anything is sent, so the first report already knows the full
    // total: 0 of 1,348,594. The last must reach it exactly, and no report in between may go back,
    // even with several files on their way at once.
    EXPECT_EQ(progress->messages.front(), std::make_pair(std::uint64_t{0}, bytes));
    EXPECT_EQ(progress->messages.back(), std::make_pair(bytes, bytes));
    for (std::size_t i = 1; i < progress->messages.size(); ++i)
        EXPECT_LE(progress->messages[i - 1].first, progress->messages[i].first);

    // Down again, through a trailing slash; a link and a FIFO on the server
    // are counted, not followed or made.
    own_tree(remote("tree"));
    ASSERT_EQ(::symlink("a.bin", remote("tree/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(remote("tree/fifo").c_str(), 0644), 0);
    const fs::path back = local_dir.path() / "back";
    fs::create_directories(back);
    // The target's name is still "tree" in spite of the slash. The two skipped are the link and
    // the FIFO just planted; those of the first upload never reached the server.
    EXPECT_EQ(outcome(download(remote("tree").string() + "/", back, false)), summary(5, bytes, 2));
    EXPECT_EQ(tree_of(back / "tree"), expected);

    // An empty folder: one report of 0 of 0.
    auto empty = std::make_shared<Progress>();
    // The target is named after the last component alone, so this makes back/empty beside
    // back/tree. It does not meet the back/tree/empty of the download before, which would be
    // refused without overwrite.
    EXPECT_EQ(outcome(download(remote("tree/empty").string(), back, false, empty)), summary(0, 0, 0));
    EXPECT_EQ(empty->messages, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST_F(TransferTest, SixtyFourMebibytesBothWaysAndCancelledMidFile) {
    const std::string big = random_bytes(64u << 20, 3);
    write_text_file(local_dir.path() / "big", big);
    EXPECT_EQ(outcome(upload(local_dir.path() / "big", remote_dir.path(), false)), summary(1, big.size(), 0));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 64 MiB strings on a failure.
    EXPECT_TRUE(read_text_file(remote("big")) == big);
    const fs::path into = local_dir.path() / "into";
    fs::create_directories(into);
    EXPECT_EQ(outcome(download(remote("big").string(), into, false)), summary(1, big.size(), 0));
    EXPECT_TRUE(read_text_file(into / "big") == big);
    EXPECT_FALSE(fs::exists(into / "big.part"));

    // Cancelled down over an old file: the old file stays, no partial file.
    write_text_file(into / "big", "old");
    // Overwrite is on, so the download gets past the check for an existing target and is stopped
    // by the flag in the middle of the copy.
    EXPECT_EQ(outcome(download(remote("big").string(), into, true, cancelling())), "cancelled: cancelled");
    EXPECT_EQ(read_text_file(into / "big"), "old");
    EXPECT_FALSE(fs::exists(into / "big.part"));

    // Cancelled up: the remote file it was writing is gone.
    fs::create_directories(local_dir.path() / "up");
    // Renamed because the server already has a "big": without overwrite the upload would be
    // refused before it began, and no cancel would be tested.
    fs::rename(local_dir.path() / "big", local_dir.path() / "up" / "big2");
    EXPECT_EQ(outcome(upload(local_dir.path() / "up" / "big2", remote_dir.path(), false, cancelling())),
              "cancelled: cancelled");
    EXPECT_FALSE(fs::exists(remote("big2")));
}

TEST_F(TransferTest, AnUnreadableFileStopsTheDownloadWithItsOwnError) {
    fs::create_directories(remote("six"));
    for (int i = 1; i <= 6; ++i)
        write_text_file(remote("six") / ("f" + std::to_string(i)), random_bytes(2000, i));
    own_tree(remote("six"));
    ::chmod(remote("six/f3").c_str(), 0);
    EXPECT_EQ(outcome(download(remote("six").string(), local_dir.path(), false)),
              "permission_denied: permission denied");
    // Which of the other five files arrived depends on how far the parallel copies had come when
    // f3 failed, so only f3 and leftover partial files are looked at.
    EXPECT_FALSE(fs::exists(local_dir.path() / "six" / "f3"));
    for (const auto& entry : fs::directory_iterator(local_dir.path() / "six"))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

TEST_F(TransferTest, ReadsAskForTheKnownSizeAndOneChunkPast) {
    // Small files cost an OPEN, a READ of the listed size with a READ past
    // it in the same round trip, and a CLOSE; never a full pipeline each.
    fs::create_directories(remote("small"));
    for (int i = 0; i < 10; ++i)
        write_text_file(remote("small") / ("f" + std::to_string(i)), random_bytes(4096, 20 + i));
    own_tree(remote("small"));
    // The counter runs on for the channel's whole life, so the cost of the download is a
    // difference. Ten files may take at most 5 + 10 x 4 = 45 requests.
    const std::uint32_t before = channel->requests_sent_for_tests();
    EXPECT_EQ(outcome(download(remote("small").string(), local_dir.path(), false)), summary(10, 40960, 0));
    // STAT, OPENDIR, two READDIRs and CLOSE for the folder, four per file.
    EXPECT_LE(channel->requests_sent_for_tests() - before, 5u + 10u * 4u);
    EXPECT_TRUE(read_text_file(local_dir.path() / "small" / "f7") == random_bytes(4096, 27));

    // A size that is out of date either way still brings the whole file.
    const std::string grown = random_bytes(3'000'007, 30);
    write_text_file(remote("grown"), grown);
    write_text_file(remote("shrunk"), "five!");
    own(remote("grown"), 0644);
    own(remote("shrunk"), 0644);
    // The size here is what the copy is told, not what the file has: too small, zero, and far too
    // large. The copy must go by where the file really ends.
    const struct {
        const char* name;
        std::uint64_t size;
        std::string bytes;
    } cases[] = {{"grown", 10, grown}, {"grown", 0, grown}, {"shrunk", 1'000'000, "five!"}};
    for (const auto& c : cases) {
        CopyContext context;
        // The same local path serves all three cases, so each copy replaces the one before. In the
        // last, 5 bytes must take the place of 3,000,007 with no old tail left behind.
        const fs::path into = local_dir.path() / "out";
        auto copied =
            sftp_download_into(*channel, remote(c.name).string(), into, context, CopyCount::Add, c.size);
        ASSERT_TRUE(copied) << c.name << ": " << error_message(copied.error());
        EXPECT_TRUE(read_text_file(into) == c.bytes) << c.name << " listed as " << c.size;
    }
}

// An upload onto an existing file replaces it whole or leaves it as it was:
// never absent, never cut, whatever ends the copy. A new file is absent or
// whole; a server killed mid-way leaves at most the temporary beside it.
TEST_F(TransferTest, AnUploadReplacesItsTargetWholeOrNotAtAll) {
    const std::string fresh = random_bytes(24u << 20, 50);
    const fs::path source = local_dir.path() / "keep.bin";
    write_text_file(source, fresh);
    enum class End { Completes, Cancelled, ServerKilled };
    int round = 0;
    for (const bool present : {false, true}) {
        for (const End end : {End::Completes, End::Cancelled, End::ServerKilled}) {
            const char* ends[] = {"completes", "cancelled at 40%", "server killed at 40%"};
            SCOPED_TRACE(std::string(present ? "over keep.bin, " : "new file, ") +
                         ends[static_cast<int>(end)]);
            // A folder of its own for each case, so names_in shows just what this copy left and no
            // temporary of a case before.
            const fs::path dir = remote("case" + std::to_string(++round));
            fs::create_directories(dir);
            own(dir, 0755);
            if (present) {
                write_text_file(dir / "keep.bin", "the old keep.bin");
                own(dir / "keep.bin", 0640);
            }
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            bool fired = false;
            const MidCopy stop = end == End::Cancelled      ? MidCopy::Cancels
                                 : end == End::ServerKilled ? MidCopy::KillsServer
                                                            : MidCopy::Goes;
            TransferCounter counter = stopping_counter(fresh.size(), stop, cancel, fired);
            CopyContext context{cancel, nullptr, &counter};
            auto sent = sftp_send_file(*channel, source, (dir / "keep.bin").string(), "", context);

            std::set<std::string> left = names_in(dir);
            // What keep.bin is now, in a few words.
            std::string now_there = "(absent)";
            if (left.contains("keep.bin")) {
                const std::string bytes = read_text_file(dir / "keep.bin");
                // Short contents are shown as they are, since the old file is 16 bytes of readable
                // text. Longer contents that differ from the new file can only be a part of it or
                // a mixture, and give their length.
                now_there = bytes == fresh       ? "the new file, whole"
                            : bytes.size() < 100 ? bytes
                                                 : std::to_string(bytes.size()) + " bytes, cut";
            }
            if (end == End::Completes) {
                ASSERT_TRUE(sent) << error_message(sent.error());
                EXPECT_EQ(now_there, "the new file, whole");
                EXPECT_EQ(left, std::set<std::string>{"keep.bin"});
                struct stat info {};
                ASSERT_EQ(::stat((dir / "keep.bin").c_str(), &info), 0);
                // The mode is checked only when a file was there before: the new file must have
                // taken over its 0640. The mode of a wholly new file is left open by this test.
                EXPECT_TRUE(!present || (info.st_mode & 07777) == 0640u) << std::oct << info.st_mode;
                continue;
            }
            // Without this a copy that failed early for some other reason would pass as a cancel
            // or a killed server.
            ASSERT_TRUE(fired);
            ASSERT_FALSE(sent);
            // Reads as "if cancelled, then of the Cancelled kind". What kind a killed server gives
            // is left open.
            EXPECT_TRUE(end != End::Cancelled || sent.error().kind() == ErrorKind::Cancelled)
                << error_message(sent.error());
            EXPECT_EQ(now_there, present ? "the old keep.bin" : "(absent)");
            left.erase("keep.bin");
            // After a cancel the server still answers, so the temporary must be removed. After a
            // kill nobody is left to remove it, and only the form of its name is checked below.
            EXPECT_TRUE(end != End::Cancelled || left.empty());
            for (const auto& name : left)
                EXPECT_TRUE(name.starts_with(".kelvo-") && name.ends_with(".part")) << name;
            if (end == End::ServerKilled) {
                // Killing the SFTP process ends its channel but not the SSH connection, so a new
                // channel can be opened on it. The next round needs that, as it copies through the
                // same member.
                auto reopened = sftp_open(*connection);
                ASSERT_TRUE(reopened) << error_message(reopened.error());
                channel = *reopened;
            }
        }
    }

    // A link to a file: the file it names is replaced, the link stays.
    write_text_file(remote("real.bin"), "old");
    ASSERT_EQ(::symlink("real.bin", remote("link.bin").c_str()), 0);
    own_tree(remote_dir.path());
    CopyContext context;
    auto linked = sftp_send_file(*channel, source, remote("link.bin").string(), "", context);
    ASSERT_TRUE(linked) << error_message(linked.error());
    EXPECT_TRUE(fs::is_symlink(remote("link.bin")));
    EXPECT_EQ(read_text_file(remote("real.bin")).size(), fresh.size());
}

// A download over an existing file replaces it as the editor's save does:
// whole or not at all, its mode and owner kept, and a file this account
// could not write in place refused before a byte moves. Whatever ends the
// copy, no partial file is left beside it.
TEST_F(TransferTest, ADownloadOverAFileReplacesItWholeOrNotAtAll) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other accounts needs root";
    const std::string fresh = random_bytes(16u << 20, 60), old = "the old keep.bin";
    write_text_file(remote("keep.bin"), fresh);
    own(remote("keep.bin"), 0644);
    // The accounts switched to below have to pass through this folder to reach the case folders
    // inside it.
    ASSERT_EQ(::chmod(local_dir.path().c_str(), 0755), 0);
    constexpr uid_t root = 0, user = 65534, other = 65533;
    enum class End { Completes, Cancelled, ServerKilled, DiskFull };
    struct Case {
        const char* name;
        End end;
        mode_t file_mode;
        uid_t file_uid, dir_uid;
        mode_t dir_mode;
        uid_t by;           // the account downloading
        std::string error;  // "" when replaced; "{}" stands for the target's path
    };
    const std::string denied = "io: i/o error: \"{}\": " + std::string(std::strerror(EACCES));
    // The refusals differ in their reason. The read-only file and the 0644 file of another account
    // cannot be written by the user at all, which gives EACCES. The 0666 file could be written,
    // but its replacement could not be given to its owner, which gives EPERM.
    const Case cases[] = {
        {"a file of mode 0640", End::Completes, 0640, root, root, 0755, root, ""},
        {"another account's file, by root", End::Completes, 0604, user, root, 0755, root, ""},
        {"cancelled at 40%", End::Cancelled, 0640, root, root, 0755, root, "cancelled: cancelled"},
        {"server killed at 40%", End::ServerKilled, 0640, root, root, 0755, root, "io"},
        {"disk full", End::DiskFull, 0640, root, root, 0755, root,
         "io: " + error_message(Error::io_errno(ENOSPC))},
        {"a read-only file", End::Completes, 0444, user, user, 0755, user, denied},
        {"another account's file in a sticky folder open to all", End::Completes, 0644, other, root, 01777,
         user, denied},
        // Written in place it would be cut on the way; given a new owner it
        // would be the user's.
        {"another account's file open to all", End::Completes, 0666, other, user, 0755, user,
         "io: i/o error: \"{}\": " + std::string(std::strerror(EPERM))},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives until the end of the round, because the checks after the copy still read the
        // target on this disk. In the other cases it stays empty and the case folder lies in
        // local_dir.
        std::optional<kelvo::testing::SmallTmpfs> disk;
        if (c.end == End::DiskFull) {
            disk.emplace(1024);
            ASSERT_EQ(disk->error(), "");
            ASSERT_EQ(::chmod(disk->path().c_str(), 0755), 0);
        }
        const fs::path dir = (disk ? disk->path() : local_dir.path()) / ("case" + std::to_string(++round));
        fs::create_directories(dir);
        const fs::path target = dir / "keep.bin";
        write_text_file(target, old);
        // The group gets the same number as the owner, so the downloading user has no group in
        // common with the third account, and its rights there come from the mode for others.
        ASSERT_EQ(::chown(target.c_str(), c.file_uid, c.file_uid), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.dir_uid, c.dir_uid), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);

        auto cancel = std::make_shared<std::atomic<bool>>(false);
        bool fired = false;
        const MidCopy stop = c.end == End::Cancelled      ? MidCopy::Cancels
                             : c.end == End::ServerKilled ? MidCopy::KillsServer
                                                          : MidCopy::Goes;
        TransferCounter counter = stopping_counter(fresh.size(), stop, cancel, fired);
        CopyContext context{cancel, nullptr, &counter};
        context.partial_tag = "t" + std::to_string(round);
        Result<void> got;
        {
            // Another account is taken on for the copy alone. The block ends before the target is
            // read and checked, which the test does as root again, since a downloading account
            // need not be able to do it.
            std::optional<kelvo::testing::AsAccount> as;
            if (c.by != root) {
                as.emplace(c.by, c.by);
                ASSERT_TRUE(as->ok());
            }
            got = sftp_download_into(*channel, remote("keep.bin").string(), target, context,
                                     CopyCount::Advance, fresh.size());
        }
        if (c.end == End::ServerKilled) {
            ASSERT_TRUE(fired);
            auto reopened = sftp_open(*connection);
            ASSERT_TRUE(reopened) << error_message(reopened.error());
            channel = *reopened;
        }

        const std::string bytes = read_text_file(target);
        const std::string now_there = bytes == fresh ? "the new file, whole"
                                      : bytes == old ? "the old file"
                                                     : std::to_string(bytes.size()) + " bytes, cut";
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        // Checked however the copy ended. Where the file was replaced, the new one must carry the
        // old mode and owner, so root's download over a file of 65534 still leaves it to 65534.
        EXPECT_EQ(info.st_mode & 07777, c.file_mode) << std::oct << (info.st_mode & 07777);
        EXPECT_EQ(info.st_uid, c.file_uid);
        // No partial file may be left even when the server was killed, unlike in the upload test:
        // here the partial file is on the client's side, and the client is still running.
        EXPECT_EQ(names_in(dir), std::set<std::string>{"keep.bin"});
        if (c.error.empty()) {
            EXPECT_TRUE(got) << error_message(got.error());
            EXPECT_EQ(now_there, "the new file, whole");
            continue;
        }
        EXPECT_EQ(now_there, "the old file");
        // The lines below read the error, which a successful result does not have, so the round
        // ends here once the failure is noted.
        if (got) {
            ADD_FAILURE() << "the download went through";
            continue;
        }
        std::string expected = c.error;
        // Puts this round's path between the quotes of the expected text. An expectation without
        // the mark, such as "io", stays as it is.
        if (const auto at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, target.string());
        const std::string seen =
            std::string(error_code(got.error().kind())) + ": " + error_message(got.error());
        // A killed server's text is the client's: only its kind is fixed.
        EXPECT_EQ(c.end == End::ServerKilled ? std::string(error_code(got.error().kind())) : seen, expected)
            << seen;
    }
}

// A server that lists the one-step rename but refuses it: the old file is
// removed just before the temporary takes its name.
class TransferWithoutPosixRename : public TransferTest {
  protected:
    // Starts from the base fixture's options and changes the subsystem command alone, so login and
    // folders work as in the other tests.
    kelvo::testing::SshdOptions sshd_options() const override {
        auto options = TransferTest::sshd_options();
        options.sftp_subsystem = "/usr/lib/openssh/sftp-server -P posix-rename";
        return options;
    }
};

TEST_F(TransferWithoutPosixRename, AnUploadStillReplacesTheFile) {
    write_text_file(local_dir.path() / "f.txt", "new");
    write_text_file(remote("f.txt"), "old");
    // A mode unlike the usual 0644 or 0600, so that finding it afterwards shows it was carried
    // over and did not come about by default.
    own(remote("f.txt"), 0604);
    EXPECT_EQ(outcome(upload(local_dir.path() / "f.txt", remote_dir.path(), true)), summary(1, 3, 0));
    EXPECT_EQ(read_text_file(remote("f.txt")), "new");
    // The old file is removed and the temporary renamed in separate steps here, so this also shows
    // that the temporary did not stay behind.
    EXPECT_EQ(names_in(remote_dir.path()), std::set<std::string>{"f.txt"});
    struct stat info {};
    ASSERT_EQ(::stat(remote("f.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST_F(TransferTest, AnUploadWritesInChunksOf128KiB) {
    // One read of the local file and one WRITE per chunk of at most 131,072
    // bytes, whatever larger writes the server would take.
    const std::string bytes = random_bytes(1'000'000, 40);
    const fs::path source = local_dir.path() / "up.bin";
    write_text_file(source, bytes);
    const std::uint32_t before = channel->requests_sent_for_tests();
    CopyContext context;
    auto sent = sftp_send_file(*channel, source, remote("up.bin").string(), "", context);
    ASSERT_TRUE(sent) << error_message(sent.error());
    // LSTAT, OPEN, eight WRITEs (7 x 131,072 + 82,496), FSYNC, CLOSE and
    // RENAME.
    EXPECT_EQ(channel->requests_sent_for_tests() - before, 13u);
    EXPECT_TRUE(read_text_file(remote("up.bin")) == bytes);
}

TEST_F(TransferTest, APartialFileNameThatIsAnotherItem) {
    // A folder holding "x" and "x.part" (a cut download, say): each arrives
    // with its own bytes.
    fs::create_directories(remote("cut"));
    // Different lengths and seeds, so a mix-up of the two files cannot go unseen. The danger is
    // that x's partial file takes the name "x.part" while the other item is being written there.
    const std::string x = random_bytes(3'000'000, 4), part = random_bytes(2'000'000, 5);
    write_text_file(remote("cut/x"), x);
    write_text_file(remote("cut/x.part"), part);
    own_tree(remote("cut"));
    EXPECT_EQ(outcome(download(remote("cut").string(), local_dir.path(), false)), summary(2, 5'000'000, 0));
    EXPECT_TRUE(read_text_file(local_dir.path() / "cut" / "x") == x);
    EXPECT_TRUE(read_text_file(local_dir.path() / "cut" / "x.part") == part);
}

// Whatever already stands at "<target>.part" (the user's own file of that
// name, a leftover, or what another account put there in a folder both
// write to) is left exactly as it is: the download takes a name of its own
// for its partial file, and ends with the user's own file of the usual mode.
TEST_F(TransferTest, WhateverStandsAtThePartialNameIsLeftAsItIs) {
    const std::string bytes = random_bytes(1000, 50);
    write_text_file(remote("report.txt"), bytes);
    own(remote("report.txt"), 0644);
    const fs::path outside = local_dir.path() / "important.txt";
    // With this mask a new file of 0666 or 0644 comes out as 0640, the mode expected at the end.
    // The mask belongs to the whole process, so it is put back after the loop.
    const mode_t before = ::umask(027);
    // For each case plant puts something at the partial name before the download, and stays checks
    // after it that the same thing is still there.
    struct Case {
        const char* what;
        std::function<void(const fs::path& part)> plant;
        std::function<void(const fs::path& part)> stays;
    };
    const uid_t other = 65534;  // nobody
    auto a_link = [&](const fs::path& part) { EXPECT_EQ(fs::read_symlink(part), outside); };
    for (const Case& c : {
             Case{"the user's own file of that name",
                  [&](const fs::path& part) { write_text_file(part, "the user's own"); },
                  [&](const fs::path& part) { EXPECT_EQ(read_text_file(part), "the user's own"); }},
             Case{"a link to a file outside",
                  [&](const fs::path& part) { fs::create_symlink(outside, part); }, a_link},
             Case{"a link to a missing file outside",
                  [&](const fs::path& part) {
                      fs::remove(outside);
                      fs::create_symlink(outside, part);
                  },
                  a_link},
             Case{"a hard link to a file outside",
                  [&](const fs::path& part) { fs::create_hard_link(outside, part); },
                  [&](const fs::path& part) { EXPECT_EQ(fs::hard_link_count(part), 2u); }},
             Case{"a file of another account open to all",
                  [&](const fs::path& part) {
                      write_text_file(part, "theirs");
                      ASSERT_EQ(::chown(part.c_str(), other, other), 0);
                      // Set with chmod because the mask of 027 would keep a file made with 0666
                      // from being open to all.
                      ASSERT_EQ(::chmod(part.c_str(), 0666), 0);
                  },
                  [&](const fs::path& part) { EXPECT_EQ(read_text_file(part), "theirs"); }},
             Case{"a FIFO", [&](const fs::path& part) { ASSERT_EQ(::mkfifo(part.c_str(), 0666), 0); },
                  [&](const fs::path& part) { EXPECT_TRUE(fs::is_fifo(part)); }},
             Case{"a folder",
                  [&](const fs::path& part) {
                      fs::create_directories(part);
                      write_text_file(part / "inside", "kept");
                  },
                  [&](const fs::path& part) { EXPECT_EQ(read_text_file(part / "inside"), "kept"); }},
         }) {
        SCOPED_TRACE(c.what);
        const fs::path into = local_dir.path() / "into";
        fs::remove_all(into);
        fs::create_directories(into);
        fs::remove(outside);
        // The case's text decides the set-up here and the check after the download: the word
        // "missing" means that the file outside must not exist. Rewording a case can therefore
        // change what it tests.
        if (std::string_view(c.what).find("missing") == std::string_view::npos)
            write_text_file(outside, "important");
        const fs::path part = into / "report.txt.part";
        c.plant(part);
        // A reader keeps a FIFO's open from blocking, so a download that
        // wrote into it would come back and show it.
        files::UniqueFd reader(::open(part.c_str(), O_RDONLY | O_NONBLOCK));

        // Overwrite is off, yet the download must go through: the check for something already
        // there looks at report.txt and not at the name with ".part".
        auto got = download(remote("report.txt").string(), into, false);
        reader.reset();

        if (std::string_view(c.what).find("missing") != std::string_view::npos)
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << "a file was made outside";
        else
            EXPECT_EQ(read_text_file(outside), "important");
        EXPECT_EQ(outcome(got), summary(1, bytes.size(), 0));
        // For the hard link a count of 2 shows that the planted name and important.txt are still
        // one file. Had another file been renamed over it, the count would be 1.
        c.stays(part);
        EXPECT_EQ(names_in(into), (std::set<std::string>{"report.txt", "report.txt.part"}));
        const fs::path target = into / "report.txt";
        struct stat made {};
        // lstat, so that a link left at the target is seen as a link and not as the file it leads
        // to.
        ASSERT_EQ(::lstat(target.c_str(), &made), 0);
        // Read only as a regular file: a FIFO's reading would wait for ever.
        if (!S_ISREG(made.st_mode)) {
            ADD_FAILURE() << "the download is no regular file: mode " << std::oct << made.st_mode;
            continue;
        }
        EXPECT_EQ(made.st_uid, ::geteuid());
        // One name and this account's own uid show that the target is a newly made file, not the
        // planted hard link or the other account's file moved into place.
        EXPECT_EQ(made.st_nlink, 1u);
        EXPECT_EQ(made.st_mode & 07777, 0640u);
        EXPECT_TRUE(read_text_file(target) == bytes);
    }
    ::umask(before);
}

// A folder both accounts may write to, as /tmp is (sticky, open to all):
// what another account put there never leads a download (with Replace)
// through a link into the user's home, and a download over another
// account's file leaves nothing of its own behind, nor anything others can
// read. Run as two accounts of their own: root passes every mode.
TEST_F(TransferTest, ASharedFolderNeverLeadsADownloadThroughALink) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as two accounts needs root";
    const kelvo::testing::SharedFolder shared(local_dir.path());
    shared.plant(remote_dir.path());
    own_tree(remote_dir.path());
    struct Case {
        const char* name;
        std::string error;
    };
    for (const Case& c : {
             Case{"drop", shared.another_account("drop")},
             Case{"drop2", shared.a_link("drop2")},
             Case{"mine", shared.a_link("mine/sub")},
             Case{"report.txt", shared.quoted("report.txt") + ": " + std::strerror(EACCES)},
         }) {
        SCOPED_TRACE(c.name);
        // Declared outside the block so that the account is changed back before the result is
        // compared. It starts as a success, which matches none of the expected errors.
        Result<FetchSummary> got = FetchSummary{};
        {
            kelvo::testing::AsAccount as(shared.user, shared.user);
            ASSERT_TRUE(as.ok());
            // Overwrite gets the download past the check for an existing target, so the refusal
            // has to come from the handling of links and of other accounts' files.
            got = download(remote(c.name).string(), shared.shared(), true);
        }
        EXPECT_EQ(outcome(got), "io: " + error_message(Error::io(c.error)));
    }
    shared.expect_untouched();
}

TEST_F(TransferTest, WhatIsAlreadyThere) {
    const fs::path l = local_dir.path();
    write_text_file(l / "a.txt", "new");
    fs::create_directories(l / "d" / "in");
    write_text_file(l / "d" / "same", "local");
    write_text_file(l / "d" / "in" / "deep", "deep");
    write_text_file(remote("a.txt"), "old");
    fs::create_directories(remote("d"));
    write_text_file(remote("d/same"), "remote");
    write_text_file(remote("d/other"), "kept");
    ASSERT_EQ(::symlink("/nowhere", remote("dangling").c_str()), 0);
    fs::create_directories(l / "dangling");
    fs::create_directories(l / "file");
    write_text_file(l / "file" / "x", "x");
    write_text_file(remote("file"), "a file");
    own_tree(remote_dir.path());

    struct Case {
        const char* local;
        bool overwrite;
        std::string answer;
    };
    // Order matters: a.txt is refused first and replaced last, when its old contents are no longer
    // needed. The "file" case is refused even with overwrite, because a folder cannot be made
    // where the server has a regular file. The "dangling" case shows that a link to nothing counts
    // as there.
    for (const Case& c : {Case{"a.txt", false, "already_exists: \"a.txt\" already exists"},
                          Case{"dangling", false, "already_exists: \"dangling\" already exists"},
                          Case{"d", false, "already_exists: \"d\" already exists"},
                          Case{"file", true, "already_exists: \"file\" already exists"},
                          Case{"a.txt", true, summary(1, 3, 0)}})
        EXPECT_EQ(outcome(upload(l / c.local, remote_dir.path(), c.overwrite)), c.answer) << c.local;
    EXPECT_EQ(read_text_file(remote("a.txt")), "new");
    EXPECT_EQ(read_text_file(remote("file")), "a file");
    EXPECT_TRUE(fs::is_symlink(remote("dangling")));

    // A folder onto a folder merges: the same path replaced, the rest kept.
    EXPECT_EQ(outcome(upload(l / "d", remote_dir.path(), true)), summary(2, 9, 0));
    EXPECT_EQ(read_text_file(remote("d/same")), "local");
    EXPECT_EQ(read_text_file(remote("d/other")), "kept");
    EXPECT_EQ(read_text_file(remote("d/in/deep")), "deep");

    // Down: an existing local entry, a dangling link too, is there.
    fs::create_symlink("/nowhere", l / "gone");
    write_text_file(remote("gone"), "g");
    own_tree(remote_dir.path());
    EXPECT_EQ(outcome(download(remote("gone").string(), l, false)),
              "already_exists: \"gone\" already exists");
    EXPECT_EQ(outcome(download(remote("a.txt").string(), l, false)),
              "already_exists: \"a.txt\" already exists");
    // The local copy already reads "new" like the server's, so it is changed first; otherwise a
    // download that did nothing would pass the check below.
    write_text_file(l / "a.txt", "stale");
    EXPECT_EQ(outcome(download(remote("a.txt").string(), l, true)), summary(1, 3, 0));
    EXPECT_EQ(read_text_file(l / "a.txt"), "new");
}

// A FIFO's OPEN would block the server's SFTP process; /dev/zero never ends.
TEST_F(TransferTest, AFetchOpensOnlyARegularFile) {
    ASSERT_EQ(::mkfifo(remote("fifo").c_str(), 0666), 0);
    write_text_file(remote("plain"), "plain");
    own_tree(remote_dir.path());
    TransferCounter counter;
    CopyContext context{.counter = &counter};
    const fs::path copy = local_dir.path() / "copy";
    for (const std::string& path : {remote("fifo").string(), std::string("/dev/zero")}) {
        auto fetched = sftp_fetch_file(*channel, path, copy, context);
        ASSERT_FALSE(fetched) << path;
        EXPECT_EQ(std::string(error_code(fetched.error().kind())) + ": " + error_message(fetched.error()),
                  "invalid: \"" + path + "\" is not a regular file");
        // The refusal must come before a local file is made, so not even an empty copy or partial
        // file may be found.
        EXPECT_TRUE(fs::is_empty(local_dir.path())) << path;
    }
    // The same channel, target and context now succeed, so the refusals above came from the kind
    // of file and left the channel usable.
    EXPECT_TRUE(sftp_fetch_file(*channel, remote("plain").string(), copy, context));
    EXPECT_EQ(read_text_file(copy), "plain");
}

TEST_F(TransferTest, BadPathsTouchNothing) {
    const fs::path empty = local_dir.path() / "empty";
    fs::create_directories(empty);
    // The calls are kept as functions so that each runs in the loop, when its answer is compared,
    // and not while the table is being built.
    struct Case {
        std::function<Result<FetchSummary>()> call;
        std::string answer;
    };
    // The first three are refused for their names, before the source is looked up. The last two
    // have good names and fail when the source is not found. In each case that comes before a
    // folder or file is made at the destination.
    for (const Case& c : {
             Case{[&] { return download("/", empty, false); }, "invalid: \"\" is not a valid file name"},
             Case{[&] { return upload("/", remote_dir.path(), false); },
                  "invalid: the local path has no file name"},
             Case{[&] { return upload(local_dir.path() / "..", remote_dir.path(), false); },
                  "invalid: the local path has no file name"},
             Case{[&] { return download(remote("missing").string(), empty, false); },
                  "no_such_file: no such file or directory"},
             Case{[&] { return upload(local_dir.path() / "missing", remote_dir.path(), false); },
                  "io: " + error_message(Error::io_errno(ENOENT))},
         })
        EXPECT_EQ(outcome(c.call()), c.answer);
    // Checked once after the loop: if one of the five calls had made something at its destination,
    // it would still be there.
    EXPECT_TRUE(fs::is_empty(empty));
    EXPECT_TRUE(fs::is_empty(remote_dir.path()));
}

}  // namespace
}  // namespace kelvo::sftp
