// Folders as one tar stream through the transfer commands, against the
// harness's sshd and its own tar; and against a server whose PATH has no tar
// (or a fake one), where the commands fall back to SFTP or fail cleanly.

#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/files/testing/sftp_session.h"
#include "app/files/testing/transfer_fixture.h"
#include "app/files/transfer_commands.h"
#include "core/transfer/archive_transfer.h"
#include "tests/as_account.h"
#include "tests/command_output.h"
#include "tests/file_trees.h"
#include "tests/process_tree.h"
#include "tests/shared_folder.h"
#include "tests/small_tmpfs.h"
#include "tests/text_file.h"
#include "tests/unprivileged.h"

namespace kelvo::app::files {
namespace {

using namespace testing;
using kelvo::testing::make_awkward_tree;
using kelvo::testing::tree_of;

std::vector<std::string> temp_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".kelvo-")) out.push_back(entry.path().filename());
    return out;
}

class ArchiveTransfer : public RemoteFilesTest {
  protected:
    Result<JsonText> up(const fs::path& local, const std::string& remote_folder, bool overwrite,
                        const std::shared_ptr<Progress>& progress = std::make_shared<Progress>(),
                        bool archive = true) {
        return run_body(runtime, sftp_upload(*state, id, local.string(), remote_folder, overwrite, ++transfer,
                                             shell::Channel(progress, 1), archive));
    }
    Result<JsonText> down(const std::string& remote_path, const fs::path& local_folder, bool overwrite,
                          const std::shared_ptr<Progress>& progress = std::make_shared<Progress>(),
                          bool archive = true) {
        return run_body(runtime, sftp_download(*state, id, remote_path, local_folder.string(), overwrite,
                                               ++transfer, shell::Channel(progress, 1), archive));
    }
    std::shared_ptr<Progress> cancelling() { return cancel_on_first_bytes(*state, transfer); }
    // The tar processes working below this test's remote folder (other
    // tests on this machine may run tar as the same user elsewhere).
    std::string remote_tars() {
        std::string out;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
            if (ec || !cwd.string().starts_with(remote_dir.path().string())) continue;
            const std::string comm = read_text_file(entry.path() / "comm");
            if (comm.starts_with("tar")) out += entry.path().filename().string() + " " + cwd.string() + "\n";
        }
        return out;
    }
    // The awkward tree made at local_dir/tree: what it arrives as (its link is
    // not carried) and the bytes of its seven files.
    struct AwkwardTree {
        fs::path top;
        std::map<std::string, std::string> expected;
        std::uint64_t bytes;
    };
    AwkwardTree awkward_tree() {
        const fs::path top = local_dir.path() / "tree";
        make_awkward_tree(top, random_bytes(3u << 20, 5));
        auto expected = tree_of(top);
        expected.erase("link");
        return {top, std::move(expected), (3u << 20) + 6 + 6 + 8 + 7 + 15};
    }
    kelvo::testing::TempDir local_dir{"kelvo-archive-local"};
    std::uint64_t transfer = 0;
};

TEST_F(ArchiveTransfer, AnAwkwardTreeGoesUpAndComesBackWhole) {
    const auto [top, expected, bytes] = awkward_tree();

    auto progress = std::make_shared<Progress>();
    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), false, progress)), summary(7, bytes, 1));
    EXPECT_EQ(tree_of(remote("tree")), expected);
    EXPECT_TRUE(temp_names(remote_dir.path()).empty());
    auto messages = progress->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), std::make_pair(std::uint64_t{0}, bytes));
    EXPECT_EQ(messages.back(), std::make_pair(bytes, bytes));

    const fs::path back = local_dir.path() / "back";
    fs::create_directories(back);
    progress = std::make_shared<Progress>();
    EXPECT_EQ(outcome(down(remote("tree").string(), back, false, progress)), summary(7, bytes, 0));
    EXPECT_EQ(tree_of(back / "tree"), expected);
    EXPECT_TRUE(temp_names(back).empty());
    messages = progress->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().first, 0u);
    EXPECT_GE(messages.front().second, bytes);  // du's estimate, in whole blocks
    EXPECT_EQ(messages.back(), std::make_pair(bytes, bytes));
}

// Names are bytes on both ends: three files that read alike stay three, over
// SFTP as in an archive, up and down, and so does a folder named so.
TEST_F(ArchiveTransfer, NamesThatAreNotUtf8TravelAsTheirBytes) {
    for (const bool archive : {false, true}) {
        const std::string name = archive ? "tar\xff" : "sftp\xff";
        SCOPED_TRACE(archive ? "archive" : "sftp");
        const fs::path top = local_dir.path() / name;
        fs::create_directories(top / "d\xfe");
        write_text_file(top / "a\xff", "ff");
        write_text_file(top / "a\xfe", "fe");
        write_text_file(top / "a\uFFFD", "fffd");
        write_text_file(top / "d\xfe" / "in\xff", "in");
        const auto expected = tree_of(top);
        ASSERT_EQ(expected.size(), 5u);

        EXPECT_EQ(outcome(up(top, remote_dir.path().string(), false, std::make_shared<Progress>(), archive)),
                  summary(4, 10, 0));
        ASSERT_TRUE(fs::is_directory(remote(name)));
        EXPECT_EQ(tree_of(remote(name)), expected);
        const fs::path back = local_dir.path() / "back";
        fs::create_directories(back);
        EXPECT_EQ(outcome(down(remote(name).string(), back, false, std::make_shared<Progress>(), archive)),
                  summary(4, 10, 0));
        ASSERT_TRUE(fs::is_directory(back / name));
        EXPECT_EQ(tree_of(back / name), expected);
    }
    // A lone file too.
    write_text_file(local_dir.path() / "one\xfe", "one");
    EXPECT_EQ(outcome(up(local_dir.path() / "one\xfe", remote_dir.path().string(), false)), summary(1, 3, 0));
    EXPECT_EQ(read_text_file(remote("one\xfe")), "one");
}

// Two entries of one name from the server would be one file here, counted
// twice: the download is refused before it makes anything.
TEST_F(ArchiveTransfer, AServerNamingAnEntryTwiceFailsTheDownloadUntouched) {
    fs::create_directories(remote("twice"));
    write_text_file(remote("twice") / "a", "a");
    own_tree(remote("twice"));
    script("twice twice\n");
    const fs::path back = local_dir.path() / "back";
    fs::create_directories(back);
    EXPECT_EQ(outcome(down(remote("twice").string(), back, false, std::make_shared<Progress>(), false)),
              "invalid: two items of the transfer would both be written to \"" +
                  (back / "twice" / "a").string() + "\"");
    EXPECT_FALSE(fs::exists(back / "twice"));
}

TEST_F(ArchiveTransfer, UploadsGuardTheirTargetAndMergeOnlyWhenAsked) {
    const fs::path top = local_dir.path() / "t";
    fs::create_directories(top / "sub");
    write_text_file(top / "sub" / "new", "new");
    write_text_file(top / "same", "mine");

    // A file, a dangling link, a folder without overwrite: the target stays.
    write_text_file(remote("t"), "file");
    own(remote("t"), 0644);
    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), true)), "already_exists: \"t\" already exists");
    fs::remove(remote("t"));
    fs::create_symlink("nowhere", remote("t"));
    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), false)), "already_exists: \"t\" already exists");
    fs::remove(remote("t"));
    fs::create_directories(remote("t") / "sub");
    write_text_file(remote("t") / "same", "theirs");
    write_text_file(remote("t") / "other", "other");
    own_tree(remote("t"));
    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), false)), "already_exists: \"t\" already exists");
    EXPECT_TRUE(temp_names(remote_dir.path()).empty());

    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), true)), summary(2, 7, 0));
    EXPECT_EQ(
        tree_of(remote("t")),
        (std::map<std::string, std::string>{
            {"other", "file other"}, {"same", "file mine"}, {"sub", "folder"}, {"sub/new", "file new"}}));
    EXPECT_TRUE(temp_names(remote_dir.path()).empty());

    // A folder the key user cannot write to: mkdir's own words.
    fs::create_directories(remote("locked"));
    own(remote("locked"), 0555);
    auto locked = up(top, remote("locked").string(), false);
    ASSERT_FALSE(locked);
    EXPECT_EQ(error_code(locked.error().kind()), std::string("remote"));
    EXPECT_NE(error_message(locked.error()).find("mkdir"), std::string::npos)
        << error_message(locked.error());

    EXPECT_EQ(outcome(up("/", remote_dir.path().string(), false)),
              "invalid: the local path has no file name");
}

// An upload onto an existing folder moves each file into place: a full
// disk or a finish killed half-way leaves every file old or new, never cut,
// and a file this account could not write stops it before anything moved.
TEST_F(ArchiveTransfer, AnUploadOntoAFolderReplacesEachFileWholeOrNotAtAll) {
    const std::string old(1u << 20, 'o'), other = "theirs";
    enum class End {
        Completes,
        FullOnceThere,
        FullWhileStreamed,
        FinishKilled,
        ReadOnly,
        AnotherAccount,
        SharedGroup,
        LockedFolder
    };
    struct Case {
        const char* name;
        End end;
        std::size_t size;     // of the new big.bin
        std::string outcome;  // "ok", an error's code, or empty for either
        bool fresh_after;     // the new big.bin and new.bin there, else the old folder
    };
    const Case cases[] = {
        {"completes", End::Completes, 3u << 20, "ok", true},
        {"a disk with room for the new file once", End::FullOnceThere, 3u << 20, "ok", true},
        {"a disk too small for the new file", End::FullWhileStreamed, 6u << 20, "remote", false},
        {"the finish killed half-way", End::FinishKilled, 64u << 20, "", false},
        {"a read-only file there", End::ReadOnly, 3u << 20, "permission_denied", false},
        {"another account's file there", End::AnotherAccount, 3u << 20, "permission_denied", false},
        {"another account's file the user's group may write", End::SharedGroup, 3u << 20, "ok", true},
        {"a folder that takes no new file", End::LockedFolder, 3u << 20, "permission_denied", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(++round);
        const fs::path top = local_dir.path() / ("up" + n) / "t";
        fs::create_directories(top);
        const std::string fresh = random_bytes(c.size, round);
        write_text_file(top / "big.bin", fresh);
        write_text_file(top / "new.bin", "new");

        std::optional<kelvo::testing::SmallTmpfs> disk;
        if (c.end == End::FullOnceThere || c.end == End::FullWhileStreamed) {
            disk.emplace(5 * 1024);
            ASSERT_EQ(disk->error(), "");
        }
        const fs::path into = disk ? disk->path() : remote("case" + n);
        fs::create_directories(into / "t");
        write_text_file(into / "t" / "big.bin", old);
        write_text_file(into / "t" / "other", other);
        own(into, 0755);
        own_tree(into);
        if (c.end == End::ReadOnly) ::chmod((into / "t" / "big.bin").c_str(), 0444);
        if (c.end == End::LockedFolder) ::chmod((into / "t").c_str(), 0555);
        if (c.end == End::AnotherAccount) {
            ASSERT_EQ(::chown((into / "t" / "big.bin").c_str(), 0, 0), 0);
        }
        // A web root's file: nobody's, in the key user's group, which may
        // write it; written in place, it stays nobody's and keeps its inode.
        struct stat shared_before {};
        if (c.end == End::SharedGroup) {
            struct stat own {};
            ASSERT_EQ(::stat((into / "t").c_str(), &own), 0);
            ASSERT_EQ(::chown((into / "t" / "big.bin").c_str(), kelvo::testing::nobody_id, own.st_gid), 0);
            ASSERT_EQ(::chmod((into / "t" / "big.bin").c_str(), 0664), 0);
            ASSERT_EQ(::stat((into / "t" / "big.bin").c_str(), &shared_before), 0);
        }

        std::optional<kelvo::testing::KillWhen> killer;
        if (c.end == End::FinishKilled)
            killer.emplace(sshd().pid(), std::vector<std::string>{"cp", "mv", "sh", "bash", "dash"}, [&] {
                std::error_code ec;
                const auto size = fs::file_size(into / "t" / "big.bin", ec);
                return !ec && size != old.size();
            });
        auto done = up(top, into.string(), true);
        if (killer) {
            ASSERT_TRUE(killer->fired()) << "big.bin never changed in 30 s";
        }

        const std::string big = read_text_file(into / "t" / "big.bin");
        const std::string seen = big == fresh ? "new, whole"
                                 : big == old ? "old"
                                              : std::to_string(big.size()) + " bytes, cut";
        EXPECT_EQ(read_text_file(into / "t" / "other"), other);
        if (c.outcome.empty()) {
            // Killed: each file is as it was or the new one, whole.
            EXPECT_TRUE(seen == "new, whole" || seen == "old") << seen;
            continue;
        }
        EXPECT_EQ(done ? std::string("ok") : std::string(error_code(done.error().kind())), c.outcome)
            << outcome(done);
        EXPECT_EQ(seen, c.fresh_after ? "new, whole" : "old");
        if (c.end == End::SharedGroup) {
            struct stat after {};
            ASSERT_EQ(::stat((into / "t" / "big.bin").c_str(), &after), 0);
            EXPECT_EQ(
                fmt::format("{} {}:{} {:o}", after.st_ino, after.st_uid, after.st_gid, after.st_mode & 07777),
                fmt::format("{} {}:{} {:o}", shared_before.st_ino, shared_before.st_uid, shared_before.st_gid,
                            shared_before.st_mode & 07777));
        }
        EXPECT_EQ(fs::exists(into / "t" / "new.bin"), c.fresh_after);
        EXPECT_TRUE(temp_names(into).empty());
    }
}

// An upload cut while its finish moves the new files into an existing
// folder leaves each file old or new, keeps the rest in its temporary
// folder, and says so: the answer names the folder, how far the finish got
// (where the server still answers) and where the rest is; the note stays
// for the next start, which names the same.
TEST_F(ArchiveTransfer, AnUploadCutInItsFinishNamesWhatItLeft) {
    constexpr int files = 3000;
    auto file_name = [](int i) { return fmt::format("f{:04}", i); };
    const fs::path top = local_dir.path() / "proj";
    fs::create_directories(top);
    for (int i = 0; i < files; ++i) write_text_file(top / file_name(i), "new");
    struct Case {
        const char* name;
        std::vector<std::string> killed;
        bool counted;  // the server still answers after the cut
    };
    const Case cases[] = {
        {"the finishing script killed", {"sh"}, true},
        {"the session killed", {"sshd", "sh"}, false},
    };
    std::size_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const fs::path into = remote("into" + std::to_string(round));
        const fs::path target = into / "proj";
        fs::create_directories(target);
        for (int i = 0; i < files; ++i) write_text_file(target / file_name(i), "old");
        own(into, 0755);
        own_tree(into);

        std::optional<kelvo::testing::KillWhen> killer;
        killer.emplace(sshd().pid(), c.killed, [&] {
            std::error_code ec;
            return fs::file_size(target / file_name(0), ec) == 3 &&
                   read_text_file(target / file_name(0)) == "new";
        });
        const std::string answer = outcome(up(top, into.string(), true));
        ASSERT_TRUE(killer->fired()) << "the finish never began";

        const auto temps = temp_names(into);
        ASSERT_EQ(temps.size(), 1u) << answer;
        const fs::path tmp = into / temps.front();
        int moved = 0, old = 0, rest = 0;
        for (int i = 0; i < files; ++i) {
            const std::string there = read_text_file(target / file_name(i));
            if (there == "new") ++moved;
            if (there == "old") ++old;
            if (fs::exists(tmp / file_name(i))) ++rest;
        }
        EXPECT_EQ(moved + old, files) << "every file is old or new, whole";
        EXPECT_EQ(rest, old) << "the rest of the new files are in the temporary folder";
        EXPECT_LT(moved, files) << "the cut came too late to test";
        const std::string how_far =
            c.counted ? fmt::format(
                            "\"{}\" holds {} of the {} new files, each whole; the other {} are in \"{}\" "
                            "on the server",
                            target.string(), moved, files, rest, tmp.string())
                      : fmt::format(
                            "\"{}\" may hold part of the new files, each whole, and the rest are in "
                            "\"{}\" on the server",
                            target.string(), tmp.string());
        EXPECT_TRUE(
            answer.starts_with("io: i/o error: the upload stopped while its files were moved into place ("))
            << answer;
        EXPECT_TRUE(answer.ends_with("): " + how_far)) << answer;

        auto told = state::AppState(data_dir.path() / "data").transfers_interrupted_take();
        ASSERT_EQ(told.size(), round);
        const kelvo::payload::TransferNote& note = told.back();
        EXPECT_EQ(note.target, target.string());
        EXPECT_EQ(note.left, (kelvo::payload::TransferLefts{{"server", target.string(), "incomplete"},
                                                            {"server", tmp.string(), "rest"}}));
    }
}

TEST_F(ArchiveTransfer, ACancelledUploadLeavesNoTarAndNoTemporaryFolder) {
    const fs::path top = local_dir.path() / "big";
    fs::create_directories(top);
    write_text_file(top / "data", random_bytes(48u << 20, 9));
    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), false, cancelling())), "cancelled: cancelled");
    EXPECT_TRUE(temp_names(remote_dir.path()).empty());
    EXPECT_FALSE(fs::exists(remote("big")));
    EXPECT_EQ(remote_tars(), "");
}

// The temporary folder fills beside the target, where others may look: it
// is the user's alone until it is moved into place, and then has the mode
// a folder made there would have.
TEST_F(ArchiveTransfer, TheTemporaryFolderIsPrivateWhileItFills) {
    const auto [top, expected, bytes] = awkward_tree();
    ASSERT_EQ(outcome(up(top, remote_dir.path().string(), false)), summary(7, bytes, 1));
    const fs::path back = local_dir.path() / "back";
    fs::create_directories(back);
    const mode_t before = ::umask(027);
    auto progress = std::make_shared<Progress>();
    std::vector<std::string> seen;
    progress->hook = [&](std::uint64_t) {
        for (const auto& name : temp_names(back)) {
            struct stat info {};
            if (::lstat((back / name).c_str(), &info) != 0) continue;
            seen.push_back(fmt::format("{:o} {}", info.st_mode & 07777, info.st_uid == ::geteuid()));
        }
    };
    EXPECT_EQ(outcome(down(remote("tree").string(), back, false, progress)), summary(7, bytes, 0));
    ::umask(before);
    ASSERT_FALSE(seen.empty()) << "no report came while the temporary folder was there";
    for (const auto& one : seen) EXPECT_EQ(one, "700 true");
    struct stat made {};
    ASSERT_EQ(::lstat((back / "tree").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0750u);
    EXPECT_EQ(tree_of(back / "tree"), expected);
}

TEST_F(ArchiveTransfer, DownloadsGuardTheirTargetAndCleanUpOnEveryPath) {
    fs::create_directories(remote("d") / "sub");
    write_text_file(remote("d") / "sub" / "f", "remote");
    write_text_file(remote("d") / "big", random_bytes(48u << 20, 4));
    own_tree(remote("d"));

    // A link to a folder is no folder to merge into; a file never is.
    fs::create_directories(local_dir.path() / "elsewhere");
    fs::create_directory_symlink(local_dir.path() / "elsewhere", local_dir.path() / "d");
    EXPECT_EQ(outcome(down(remote("d").string(), local_dir.path(), true)),
              "already_exists: \"d\" already exists");
    fs::remove(local_dir.path() / "d");
    // Cancelled mid-stream: a stream long enough (2 GiB of a sparse file)
    // that the cancel, sent with the first report of bytes, always comes
    // before its end, however fast the machine.
    fs::create_directories(remote("slow"));
    write_text_file(remote("slow") / "huge", "");
    fs::resize_file(remote("slow") / "huge", std::uint64_t{2} << 30);
    own_tree(remote("slow"));
    EXPECT_EQ(outcome(down(remote("slow").string(), local_dir.path(), false, cancelling())),
              "cancelled: cancelled");
    EXPECT_TRUE(temp_names(local_dir.path()).empty());
    EXPECT_FALSE(fs::exists(local_dir.path() / "slow"));

    fs::create_directories(local_dir.path() / "d" / "sub");
    write_text_file(local_dir.path() / "d" / "mine", "mine");
    write_text_file(local_dir.path() / "d" / "sub" / "f", "old");
    EXPECT_EQ(outcome(down(remote("d").string(), local_dir.path(), true)), summary(2, (48u << 20) + 6, 0));
    EXPECT_EQ(read_text_file(local_dir.path() / "d" / "mine"), "mine");
    EXPECT_EQ(read_text_file(local_dir.path() / "d" / "sub" / "f"), "remote");
    EXPECT_TRUE(temp_names(local_dir.path()).empty());

    // Asked directly, a remote file is no folder to stream.
    transfer::ArchiveJob job{[this] { return Result<std::shared_ptr<ssh::Connection>>(connection); },
                             local_dir.path(),
                             (remote("d") / "sub" / "f").string(),
                             false,
                             nullptr,
                             nullptr};
    auto file = transfer::archive_download(job);
    ASSERT_FALSE(file);
    EXPECT_EQ(error_code(file.error().kind()), std::string("no_such_file"));
    EXPECT_EQ(outcome(down("/", local_dir.path(), false)), "invalid: \"\" is not a valid file name");
}

// The shared folder of tests/shared_folder.h: a folder downloaded as one
// archive with Replace is merged into nothing another account can turn,
// and never through a link, as the user's own account.
TEST_F(ArchiveTransfer, ASharedFolderNeverLeadsAMergeThroughALink) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as two accounts needs root";
    const kelvo::testing::SharedFolder shared(local_dir.path());
    shared.plant(remote_dir.path());
    own_tree(remote_dir.path());
    auto io = [](const std::string& text) { return "io: " + error_message(Error::io(text)); };
    const std::pair<const char*, std::string> cases[] = {
        {"drop", io(shared.another_account("drop"))},
        {"drop2", "already_exists: \"drop2\" already exists"},
        {"mine", io(shared.a_link("mine/sub"))},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        transfer::ArchiveJob job{[this] { return Result<std::shared_ptr<ssh::Connection>>(connection); },
                                 shared.shared(),
                                 remote(name).string(),
                                 true,
                                 nullptr,
                                 nullptr};
        transfer::ArchiveOutcome got = std::optional<sftp::FetchSummary>();
        {
            kelvo::testing::AsAccount as(shared.user, shared.user);
            ASSERT_TRUE(as.ok());
            got = transfer::archive_download(job);
        }
        ASSERT_TRUE(!got || *got) << "the server's tar was not used";
        EXPECT_EQ(got ? "done" : error_of(got.error()), answer);
    }
    shared.expect_untouched();
}

// du, unlike the check and tar, does not follow a link named without a
// final "/": the total would be the link's own size.
TEST_F(ArchiveTransfer, ALinkToAFolderComesAsThatFolderAndItsSizeIsTheTotal) {
    fs::create_directories(remote("d"));
    write_text_file(remote("d") / "f", random_bytes(300'000, 7));
    fs::create_directory_symlink("d", remote("l"));
    own_tree(remote_dir.path());
    int round = 0;
    for (const char* slashes : {"", "/", "//"}) {
        const fs::path into = local_dir.path() / std::to_string(++round);
        fs::create_directories(into);
        auto progress = std::make_shared<Progress>();
        EXPECT_EQ(outcome(down(remote("l").string() + slashes, into, false, progress)),
                  summary(1, 300'000, 0))
            << slashes;
        const auto messages = progress->messages();
        ASSERT_FALSE(messages.empty()) << slashes;
        EXPECT_GE(messages.front().second, 300'000u) << slashes;
        EXPECT_EQ(read_text_file(into / "l" / "f").size(), 300'000u) << slashes;
    }
}

TEST_F(ArchiveTransfer, AConnectionLostMidStreamFailsWithoutLeftovers) {
    fs::create_directories(remote("d"));
    write_text_file(remote("d") / "big", random_bytes(64u << 20, 6));
    own_tree(remote("d"));
    auto progress = std::make_shared<Progress>();
    progress->hook = [this, fired = false](std::uint64_t done) mutable {
        if (done > 0 && !fired) {
            fired = true;
            connection->drop();
        }
    };
    auto lost = down(remote("d").string(), local_dir.path(), false, progress);
    ASSERT_FALSE(lost);
    const std::string code(error_code(lost.error().kind()));
    EXPECT_TRUE(code == "session_closed" || code == "io") << error_of(lost.error());
    EXPECT_TRUE(temp_names(local_dir.path()).empty());
    EXPECT_FALSE(fs::exists(local_dir.path() / "d"));
}

// A server whose PATH for the key user holds only the tools the scripts use,
// and a `tar` of the test's choosing (none, or a fake one).
class NoTarServer : public ArchiveTransfer {
  protected:
    kelvo::testing::SshdOptions sshd_options() const override {
        auto options = ArchiveTransfer::sshd_options();
        options.match_blocks = {"Match User " + std::string(kelvo::testing::SshdHarness::key_user_name),
                                "  SetEnv PATH=" + bin.path().string()};
        return options;
    }
    void SetUp() override {
        ::chmod(bin.path().c_str(), 0755);
        for (const char* tool : {"sh", "mkdir", "rm", "cp", "mv", "du", "ps", "sleep", "kill", "cat", "ls"}) {
            const auto found = kelvo::testing::command_output(std::string("command -v ") + tool).text;
            if (!found.empty()) fs::create_symlink(found.substr(0, found.find('\n')), bin.path() / tool);
        }
        ArchiveTransfer::SetUp();
    }
    void fake_tar(std::string_view script) {
        write_text_file(bin.path() / "tar", "#!/bin/sh\n" + std::string(script));
        ::chmod((bin.path() / "tar").c_str(), 0755);
    }
    void real_tar_without_du() {
        fs::remove(bin.path() / "du");
        fs::create_symlink("/usr/bin/tar", bin.path() / "tar");
    }
    kelvo::testing::TempDir bin{"kelvo-archive-bin"};
};

TEST_F(NoTarServer, WithoutTarBothWaysFallBackToSftpWithTheSameSummaries) {
    const auto [top, expected, bytes] = awkward_tree();
    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), false)), summary(7, bytes, 1));
    EXPECT_EQ(tree_of(remote("tree")), expected);
    own_tree(remote("tree"));
    const fs::path back = local_dir.path() / "back";
    fs::create_directories(back);
    EXPECT_EQ(outcome(down(remote("tree").string(), back, false)), summary(7, bytes, 0));
    EXPECT_EQ(tree_of(back / "tree"), expected);
    EXPECT_TRUE(temp_names(remote_dir.path()).empty());
    EXPECT_TRUE(temp_names(back).empty());
}

TEST_F(NoTarServer, ATarThatFailsOrCutsItsStreamFailsTheTransferCleanly) {
    fs::create_directories(remote("d"));
    write_text_file(remote("d") / "f", "f");
    own_tree(remote("d"));
    const fs::path top = local_dir.path() / "up";
    fs::create_directories(top);
    write_text_file(top / "f", "f");

    // A tar that gives up before it reads: an archive far larger than what
    // the channel holds meets the server's close while it is still going
    // out, and the tar's words still win.
    write_text_file(top / "big", random_bytes(32u << 20, 8));
    fake_tar("echo 'tar: no space left' >&2\nexit 2\n");
    EXPECT_EQ(outcome(up(top, remote_dir.path().string(), false)),
              "remote: the command failed on the server: tar: no space left");
    EXPECT_TRUE(temp_names(remote_dir.path()).empty());
    EXPECT_EQ(outcome(down(remote("d").string(), local_dir.path(), false)),
              "remote: the command failed on the server: tar: no space left");
    EXPECT_TRUE(temp_names(local_dir.path()).empty());

    // A stream cut inside a header, from a tar that says it succeeded.
    fake_tar("printf 'abc'\nexit 0\n");
    auto cut = down(remote("d").string(), local_dir.path(), false);
    ASSERT_FALSE(cut);
    EXPECT_EQ(error_code(cut.error().kind()), std::string("io")) << error_of(cut.error());
    EXPECT_TRUE(temp_names(local_dir.path()).empty());
    EXPECT_FALSE(fs::exists(local_dir.path() / "d"));
}

TEST_F(NoTarServer, WithoutDuTheTotalIsZeroAndTracksTheBytesDone) {
    real_tar_without_du();
    fs::create_directories(remote("d"));
    write_text_file(remote("d") / "f", random_bytes(1u << 20, 2));
    own_tree(remote("d"));
    auto progress = std::make_shared<Progress>();
    EXPECT_EQ(outcome(down(remote("d").string(), local_dir.path(), false, progress)),
              summary(1, 1u << 20, 0));
    auto messages = progress->messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    for (const auto& [done, total] : messages) EXPECT_EQ(done, total);
}

}  // namespace
}  // namespace kelvo::app::files
