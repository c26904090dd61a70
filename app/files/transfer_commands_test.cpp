// The transfer commands against the harness's sshd (its SFTP subsystem the
// logging proxy in front of OpenSSH's sftp-server), with real files.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "app/files/testing/sftp_session.h"
#include "app/files/testing/transfer_fixture.h"
#include "app/files/transfer_commands.h"
#include "tests/fake_window_shell.h"
#include "tests/file_trees.h"
#include "tests/log_capture.h"
#include "tests/process_tree.h"
#include "tests/small_tmpfs.h"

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
    write_text_file(top / "a.bin", random_bytes(300'000, 1));
    write_text_file(top / "sub" / "b", "b");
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
    EXPECT_EQ(read_text_file(remote("tree/a.bin")), read_text_file(top / "a.bin"));

    own_tree(remote("tree"));
    const fs::path back = local_dir.path() / "back";
    fs::create_directories(back);
    EXPECT_EQ(outcome(download(remote("tree").string(), back, false)), summary(2, 300'001, 0));
    EXPECT_EQ(read_text_file(back / "tree" / "sub" / "b"), "b");
}

TEST_F(TransferTest, ACancelByTransferIdStopsThatTransferOnly) {
    const std::string big = random_bytes(16u << 20, 3);
    write_text_file(remote("big"), big);
    own(remote("big"), 0644);
    write_text_file(local_dir.path() / "big", "old");
    EXPECT_EQ(outcome(download(remote("big").string(), local_dir.path(), true, cancelling())),
              "cancelled: cancelled");
    EXPECT_EQ(read_text_file(local_dir.path() / "big"), "old");
    EXPECT_FALSE(fs::exists(local_dir.path() / "big.part"));
    // The flag went with the transfer: its id cancels nothing now, and the
    // next transfer starts uncancelled.
    (void)transfer_cancel(*state, transfer);
    EXPECT_EQ(outcome(download(remote("big").string(), local_dir.path(), true)), summary(1, big.size(), 0));
    EXPECT_TRUE(read_text_file(local_dir.path() / "big") == big);
}

TEST_F(TransferTest, AServerFailureDropsTheSessionsChannel) {
    write_text_file(remote("f"), "f");
    own(remote("f"), 0644);
    EXPECT_EQ(outcome(download("/", local_dir.path(), false)), "invalid: \"\" is not a valid file name");
    ASSERT_TRUE(state->sftp_cached(id));
    script("status stat * 4 boom");
    EXPECT_EQ(outcome(download(remote("f").string(), local_dir.path(), false)),
              "sftp: file transfer error: boom");
    EXPECT_FALSE(state->sftp_cached(id));
    script("");
    EXPECT_EQ(outcome(download(remote("f").string(), local_dir.path(), false)), summary(1, 1, 0));
    EXPECT_EQ(log_of("start").size(), 2u);
    EXPECT_EQ(outcome(run_body(runtime, sftp_upload(*state, 999, remote("f").string(), "/", false, 1,
                                                    shell::Channel(), std::nullopt))),
              "session_closed: the session is closed");
}

// At info a transfer's start and end or failure are logged, its paths as
// UTF-8 whatever bytes they hold, never its contents.
TEST_F(TransferTest, TheLogTellsATransfersStartAndItsEnd) {
    write_text_file(remote("f"), "secret contents");
    own(remote("f"), 0644);
    kelvo::testing::LogCapture log(LogLevel::Info);
    const std::string missing = remote("gone\xff").string();
    EXPECT_NE(outcome(download(missing, local_dir.path(), false)), summary(1, 15, 0));
    EXPECT_EQ(outcome(download(remote("f").string(), local_dir.path(), false)), summary(1, 15, 0));

    std::vector<std::string> lines;
    for (const auto& line : log.lines())
        if (line.starts_with("kelvo: info: transfer: ")) lines.push_back(line);
    const std::string to = " to " + local_dir.path().string();
    const std::string expected[] = {
        fmt::format("kelvo: info: transfer: download {} started: {}\xef\xbf\xbd", transfer - 1,
                    remote("gone").string()),
        fmt::format("kelvo: info: transfer: download {} failed: ", transfer - 1),
        fmt::format("kelvo: info: transfer: download {} started: {}{}", transfer, remote("f").string(), to),
        fmt::format("kelvo: info: transfer: download {} done: 1 files, 15 bytes, 0 skipped", transfer),
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << ::testing::PrintToString(log.lines());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i] << "\nwanted " << expected[i];
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret contents"), std::string::npos) << line;
}

// Named on their own, a FIFO (whose OPEN blocks), a socket and /dev/zero
// (which never ends) are refused before any OPEN, plainly and as archives;
// inside a folder they are passed over and counted.
TEST_F(TransferTest, SpecialFilesAreRefusedByNameAndPassedOverInAFolder) {
    ASSERT_EQ(::mkfifo(remote("fifo").c_str(), 0666), 0);
    make_socket(remote("sock"));
    fs::create_directories(remote("d"));
    write_text_file(remote("d/f"), "file");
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

// Starts a command body on the runtime; its answer comes through the future.
std::future<Result<JsonText>> started(runtime::TaskRuntime& runtime, Task<JsonText> body) {
    auto promise = std::make_shared<std::promise<Result<JsonText>>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime.io(), std::move(body),
                   [promise](std::exception_ptr failed, Result<JsonText> result) {
                       if (failed) result = std::unexpected(Error::io("the body threw"));
                       promise->set_value(std::move(result));
                   });
    return future;
}

// A progress channel that tells, once, that bytes have moved.
std::shared_ptr<Progress> moving(std::promise<void>& moved) {
    auto progress = std::make_shared<Progress>();
    progress->hook = [&moved, told = false](std::uint64_t done) mutable {
        if (done > 0 && !told) {
            told = true;
            moved.set_value();
        }
    };
    return progress;
}

std::string answer_of(std::future<Result<JsonText>>& answer) {
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return "no answer within 60 s";
    return outcome(answer.get());
}

// The program's end, by the exit's stop or by the update restart: an upload
// and a download that run then are cancelled, and their clean-up is done
// before it goes on, so nothing stays under the final name and no partial
// file or temporary stays either. The next start still tells that they never
// arrived.
TEST_F(TransferTest, TheEndOfTheProgramCleansUpRunningTransfersFirst) {
    // Slowed so that neither can finish before the end reaches it: at a few
    // MB a second these take a minute. Sparse, so they cost no disk.
    // The upload writes a temporary of a name of its own: every write is slow.
    script("delay write * 10\ndelay read down.bin 10\n");
    const fs::path source = local_dir.path() / "source";
    fs::create_directories(source);
    for (const fs::path& big : {source / "up.bin", remote("down.bin")}) {
        write_text_file(big, "");
        fs::resize_file(big, 512ull << 20);
    }
    own(remote("down.bin"), 0644);
    const fs::path into = local_dir.path() / "into";
    fs::create_directories(into);
    const fs::path notes = data_dir.path() / "data" / "transfers.json";

    const std::vector<std::pair<std::string, std::function<void()>>> ends{
        // The limit only bounds the test on a busy machine; the exit's own is shorter.
        {"exit", [&] { EXPECT_TRUE(state->transfers_stop(std::chrono::seconds(60))); }},
        {"update restart",
         [&] {
             driver.state_set(state.get());
             EXPECT_EQ(command("update_restart", "{}"), "resolve null");
             EXPECT_EQ(shell.restarts(), 1u);
         }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        // Each end stops the program for good: the next one gets a state of its own.
        state = std::make_unique<state::AppState>(data_dir.path() / "data");
        id =
            state->session_add(std::make_shared<state::SessionHandle>(state::SessionHandle{nullptr, shared}));
        std::promise<void> up_moved, down_moved;
        auto up =
            started(runtime, sftp_upload(*state, id, (source / "up.bin").string(), remote_dir.path().string(),
                                         false, 1, shell::Channel(moving(up_moved), 1), std::nullopt));
        auto down =
            started(runtime, sftp_download(*state, id, remote("down.bin").string(), into.string(), false, 2,
                                           shell::Channel(moving(down_moved), 2), std::nullopt));
        ASSERT_EQ(up_moved.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the upload moved no bytes";
        ASSERT_EQ(down_moved.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the download moved no bytes";
        // What may be left is noted on the disk while they run.
        EXPECT_TRUE(fs::exists(notes));

        end();
        EXPECT_FALSE(fs::exists(remote("up.bin"))) << "the upload left its file on the server";
        for (const auto& entry : fs::directory_iterator(remote_dir.path()))
            EXPECT_EQ(entry.path().filename(), "down.bin") << "left on the server";
        EXPECT_FALSE(fs::exists(into / "down.bin"));
        EXPECT_FALSE(fs::exists(into / "down.bin.part")) << "the download left its partial file";
        EXPECT_EQ(answer_of(up), "cancelled: cancelled");
        EXPECT_EQ(answer_of(down), "cancelled: cancelled");
    }
    // The fake shell does not restart: the program goes on, and so do its
    // later transfers, on a session opened again.
    id = state->session_add(std::make_shared<state::SessionHandle>(state::SessionHandle{nullptr, shared}));
    write_text_file(source / "small", "small");
    EXPECT_EQ(outcome(run_body(
                  runtime, sftp_upload(*state, id, (source / "small").string(), remote_dir.path().string(),
                                       false, 3, shell::Channel(), std::nullopt))),
              summary(1, 5, 0));
    // Both ends stopped both transfers; what they made went with them.
    std::vector<std::string> told;
    for (const auto& note : state::AppState(data_dir.path() / "data").transfers_interrupted_take())
        told.push_back(note.direction + (note.closed ? " closed, " : " not closed, ") +
                       std::to_string(note.left.size()) + " left");
    // Told in the order they ended, which either may win.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"download closed, 0 left", "download closed, 0 left",
                                              "upload closed, 0 left", "upload closed, 0 left"}));
}

// A transfer the server holds up past the exit's limit stays noted, with its
// paths and server, for the next start to report.
TEST_F(TransferTest, ATransferStillRunningAfterTheStopIsReportedByTheNextStart) {
    auto channel = sessions::session_sftp(*state, id);
    ASSERT_TRUE(channel) << error_message(channel.error());
    // The held write fails at this limit, which ends the transfer in the end
    // (and removes its temporary, which is looked at before that).
    (*channel)->set_request_limit_for_tests(std::chrono::seconds(10));
    script("silent write *\n");
    const fs::path file = local_dir.path() / "up.bin";
    write_text_file(file, random_bytes(1u << 20, 6));
    auto up = started(runtime, sftp_upload(*state, id, file.string(), remote_dir.path().string(), false, 1,
                                           shell::Channel(std::make_shared<Progress>(), 1), std::nullopt));
    // Every write of the file (eight of 128 KiB) is waited for at the server
    // before the stop: one still to be sent when the stop comes would end the
    // upload as cancelled rather than by the held writes' limit.
    std::size_t writes = 0;
    for (int i = 0; i < 600 && writes < 8; ++i) {
        writes = log_of("write").size();
        if (writes < 8) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(writes, 8u) << "the upload's writes never all reached the server";

    EXPECT_FALSE(state->transfers_stop(std::chrono::milliseconds(200)));
    auto told = state::AppState(data_dir.path() / "data").transfers_interrupted_take();
    ASSERT_EQ(told.size(), 1u);
    // What it left on the server is its temporary, named before it was made;
    // the target was never written.
    ASSERT_EQ(told.front().left.size(), 1u);
    const kelvo::payload::TransferLeft left = told.front().left.front();
    EXPECT_TRUE(left.on == "server" && left.what == "temporary") << left.on << " " << left.what;
    EXPECT_TRUE(fs::is_regular_file(left.path)) << left.path;
    EXPECT_EQ(fs::path(left.path).parent_path(), remote_dir.path());
    EXPECT_FALSE(fs::exists(remote("up.bin")));
    const kelvo::payload::TransferNote note{"upload",
                                            "127.0.0.1:" + std::to_string(sshd().port()),
                                            file.string(),
                                            remote("up.bin").string(),
                                            "",
                                            {left},
                                            false,
                                            told.front().tag};
    EXPECT_NE(left.path.find(".kelvo-" + note.tag + ".part"), std::string::npos) << left.path;
    EXPECT_EQ(told, kelvo::payload::TransferNotes{note});
    EXPECT_EQ(answer_of(up), "io: i/o error: connection timed out");
}

// What a transfer makes is never more open than its source: a private file
// or folder stays private both ways, plain and as one archive, while open
// ones arrive with the usual modes; a file it replaces keeps its own.
TEST_F(TransferTest, WhatATransferMakesIsNeverMoreOpenThanItsSource) {
    const std::pair<const char*, mode_t> tree[] = {
        {"", 0700}, {"secret", 0600}, {"open", 0644}, {"run", 0755}, {"shared", 0755}, {"shared/f", 0640},
    };
    const std::map<std::string, std::string> arrives = {
        {"", "700"},    {"secret", "600"}, {"open", "644"},
        {"run", "644"}, {"shared", "755"}, {"shared/f", "640"},
    };
    auto make = [&](const fs::path& top) {
        for (const auto& [name, mode] : tree) {
            const fs::path at = name[0] ? top / name : top;
            if (mode == 0700 || std::string_view(name) == "shared")
                fs::create_directories(at);
            else
                write_text_file(at, name);
            ASSERT_EQ(::chmod(at.c_str(), mode), 0) << at;
        }
    };
    auto modes = [&](const fs::path& top) {
        std::map<std::string, std::string> out;
        for (const auto& [name, mode] : tree) {
            struct stat info {};
            const fs::path at = name[0] ? top / name : top;
            out[name] =
                ::lstat(at.c_str(), &info) == 0 ? fmt::format("{:o}", info.st_mode & 07777) : "absent";
        }
        return out;
    };
    const mode_t umask_before = ::umask(022);
    int round = 0;
    for (const bool upload : {true, false})
        for (const bool archive : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", upload ? "upload" : "download", archive ? "archive" : "sftp"));
            const std::string n = std::to_string(++round);
            const fs::path from = upload ? local_dir.path() / ("from" + n) : remote("from" + n);
            const fs::path into = upload ? remote("into" + n) : local_dir.path() / ("into" + n);
            make(from / "top");
            fs::create_directories(into);
            if (upload) {
                own(into, 0755);
            } else {
                own(from, 0755);
                own_tree(from);
            }
            auto go = [&](bool overwrite) {
                auto channel = shell::Channel(std::make_shared<Progress>(), 1);
                return outcome(run_body(
                    runtime, upload ? sftp_upload(*state, id, (from / "top").string(), into.string(),
                                                  overwrite, ++transfer, channel, archive)
                                    : sftp_download(*state, id, (from / "top").string(), into.string(),
                                                    overwrite, ++transfer, channel, archive)));
            };
            EXPECT_EQ(go(false), summary(4, 6 + 4 + 3 + 8, 0));
            EXPECT_EQ(modes(into / "top"), arrives);
            // Sent again with Replace: the files there keep their own modes.
            ASSERT_EQ(::chmod((into / "top" / "secret").c_str(), 0640), 0);
            ASSERT_EQ(::chmod((into / "top" / "open").c_str(), 0600), 0);
            EXPECT_EQ(go(true), summary(4, 6 + 4 + 3 + 8, 0));
            auto kept = arrives;
            kept["secret"] = "640";
            kept["open"] = "600";
            EXPECT_EQ(modes(into / "top"), kept);
        }
    ::umask(umask_before);
}

// A Replace writes into the folder its question was about: the chosen
// folder swapped for a link (or another folder) while "Replace?" was up is
// refused by name, and the folder the link leads to is left alone.
TEST_F(TransferTest, AReplaceWritesOnlyIntoTheFolderItsQuestionWasAbout) {
    write_text_file(remote("report.txt"), "new");
    own(remote("report.txt"), 0644);
    fs::create_directories(remote("proj"));
    write_text_file(remote("proj/a"), "new");
    own_tree(remote("proj"));
    int round = 0;
    for (const bool archive : {false, true})
        for (const bool swapped : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", archive ? "a folder as an archive" : "a file",
                                     swapped ? "the folder swapped" : "the same folder"));
            const fs::path base = local_dir.path() / std::to_string(++round);
            const fs::path chosen = base / "dl", own = base / "own";
            const std::string name = archive ? "proj" : "report.txt";
            const fs::path old = archive ? fs::path("proj/a") : fs::path("report.txt");
            for (const fs::path& folder : {chosen, own}) {
                fs::create_directories((folder / old).parent_path());
                write_text_file(folder / old, folder == own ? "mine" : "old");
            }
            auto go = [&](bool overwrite) {
                auto channel = shell::Channel(std::make_shared<Progress>(), 1);
                return outcome(
                    run_body(runtime, sftp_download(*state, id, remote(name).string(), chosen.string(),
                                                    overwrite, ++transfer, channel, archive)));
            };
            EXPECT_EQ(go(false), "already_exists: \"" + name + "\" already exists");
            if (swapped) {
                fs::rename(chosen, base / "dl-before");
                fs::create_directory_symlink(own, chosen);
            }
            const std::string answer = go(true);
            if (swapped) {
                EXPECT_EQ(answer, "io: i/o error: \"" + chosen.string() +
                                      "\" is no longer the folder the question was about (it was replaced "
                                      "since); nothing was written");
                EXPECT_EQ(read_text_file(own / old), "mine");
                EXPECT_EQ(read_text_file(base / "dl-before" / old), "old");
            } else {
                EXPECT_EQ(answer, summary(1, 3, 0));
                EXPECT_EQ(read_text_file(chosen / old), "new");
                EXPECT_EQ(read_text_file(own / old), "mine");
            }
        }
}

// A transfer that could not say what it may leave does not start: with the
// data folder on a full disk, no way of any transfer touches either side,
// and the answer names the note's file and why.
TEST_F(TransferTest, ATransferWhoseNoteCannotBeWrittenDoesNotStart) {
    kelvo::testing::SmallTmpfs disk(64);
    ASSERT_EQ(disk.error(), "");
    state::AppState full(disk / "data", platform());
    const std::uint64_t session =
        full.session_add(std::make_shared<state::SessionHandle>(state::SessionHandle{nullptr, shared}));
    {
        // Every block of the disk taken.
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }
    const fs::path tree = local_dir.path() / "tree";
    fs::create_directories(tree);
    write_text_file(tree / "a", "a");
    write_text_file(remote("b"), "b");
    own(remote("b"), 0644);
    fs::create_directories(remote("folder"));
    write_text_file(remote("folder/c"), "c");
    own_tree(remote("folder"));
    const fs::path into = local_dir.path() / "into";
    fs::create_directories(into);

    const std::string refused =
        "io: i/o error: the transfer was not started: its note could not be written to \"" +
        (disk / "data" / "transfers.json").string() + "\" (No space left on device";
    struct Case {
        const char* name;
        bool upload;
        std::string source;
        bool archive;
    };
    const Case cases[] = {
        {"a folder uploaded over SFTP", true, tree.string(), false},
        {"a folder uploaded as an archive", true, tree.string(), true},
        {"a file downloaded", false, remote("b").string(), false},
        {"a folder downloaded as an archive", false, remote("folder").string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = shell::Channel(std::make_shared<Progress>(), 1);
        auto answer =
            run_body(runtime, c.upload ? sftp_upload(full, session, c.source, remote_dir.path().string(),
                                                     false, ++transfer, channel, c.archive)
                                       : sftp_download(full, session, c.source, into.string(), false,
                                                       ++transfer, channel, c.archive));
        EXPECT_TRUE(outcome(answer).starts_with(refused)) << outcome(answer);
    }
    EXPECT_FALSE(fs::exists(remote("tree")));
    EXPECT_TRUE(fs::is_empty(into));
    std::vector<std::string> remote_names;
    for (const auto& entry : fs::directory_iterator(remote_dir.path()))
        remote_names.push_back(entry.path().filename());
    std::sort(remote_names.begin(), remote_names.end());
    EXPECT_EQ(remote_names, (std::vector<std::string>{"b", "folder"}));
}

// A folder download cut short with files in flight, as a crash leaves it:
// the next start removes the partial files it made here, and nothing else,
// also in a folder the download merged into.
TEST_F(TransferTest, TheNextStartRemovesThePartialFilesOfAFolderDownloadCutShort) {
    auto channel = sessions::session_sftp(*state, id);
    ASSERT_TRUE(channel) << error_message(channel.error());
    // The held reads fail at this limit, which ends the download in the end.
    (*channel)->set_request_limit_for_tests(std::chrono::seconds(10));
    script("silent read held-1\nsilent read held-2\nsilent read held-3\n");
    fs::create_directories(remote("tree/sub"));
    // The top folder's files come first: this one arrives before the held ones
    // take every place, and is no partial file for its name alone.
    write_text_file(remote("tree/done.part"), "done");
    for (const char* name : {"held-1", "held-2", "held-3"}) write_text_file(remote("tree/sub") / name, name);
    own_tree(remote("tree"));

    const fs::path tree = local_dir.path() / "tree";
    fs::create_directories(tree / "sub");
    write_text_file(tree / "mine.part", "the user's");
    write_text_file(tree / "sub" / "notes.txt", "notes");
    write_text_file(local_dir.path() / "outside.part", "outside");
    fs::create_symlink(local_dir.path() / "outside.part", tree / "sub" / "link.part");

    auto down =
        started(runtime, sftp_download(*state, id, remote("tree").string(), local_dir.path().string(), true,
                                       1, shell::Channel(std::make_shared<Progress>(), 1), false));
    auto in_flight = [&] {
        int partial = 0;
        for (const char* name : {"held-1.part", "held-2.part", "held-3.part"})
            partial += fs::exists(tree / "sub" / name);
        return partial;
    };
    for (int i = 0; i < 600 && (in_flight() < 3 || !fs::exists(tree / "done.part")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(in_flight(), 3) << "the three held files never were in flight";
    ASSERT_EQ(read_text_file(tree / "done.part"), "done");

    // The stop cannot end the held download: it stays noted, as after a crash.
    EXPECT_FALSE(state->transfers_stop(std::chrono::milliseconds(200)));
    auto told = state::AppState(data_dir.path() / "data").transfers_interrupted_take();
    EXPECT_EQ(in_flight(), 0) << "the partial files are still there";
    EXPECT_EQ(fs::read_symlink(tree / "sub" / "link.part"), local_dir.path() / "outside.part");
    fs::remove(tree / "sub" / "link.part");
    EXPECT_EQ(kelvo::testing::tree_of(tree),
              (std::map<std::string, std::string>{{"done.part", "file done"},
                                                  {"mine.part", "file the user's"},
                                                  {"sub", "folder"},
                                                  {"sub/notes.txt", "file notes"}}));
    EXPECT_EQ(read_text_file(local_dir.path() / "outside.part"), "outside");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().left, (kelvo::payload::TransferLefts{{"local", tree.string(), "incomplete"}}));
    EXPECT_NE(answer_of(down), "no answer within 60 s");
}

// A cancel the page sends right after the start, before any thread of the
// transfer has run: each way, file and folder archive, answers cancelled and
// leaves the old target as it was.
TEST_F(TransferTest, ACancelSentInTheSameTickAsTheStartCancels) {
    const fs::path local_tree = local_dir.path() / "tree";
    const fs::path remote_tree = remote("tree");
    fs::create_directories(local_tree);
    fs::create_directories(remote_tree);
    struct Case {
        const char* name;
        const char* command;
        fs::path source, target;  // target: the file an answered transfer would replace
        bool archive;
    };
    const Case cases[] = {
        {"upload", "sftp_upload", local_dir.path() / "f", remote("f"), false},
        {"download", "sftp_download", remote("g"), local_dir.path() / "g", false},
        {"archive upload", "sftp_upload", local_tree, remote_tree / "a", true},
        {"archive download", "sftp_download", remote_tree, local_tree / "a", true},
    };
    const std::string fresh = random_bytes(1u << 20, 9);
    for (const auto& c : cases) {
        // Each way twice: a cancel that loses the race does not lose it every time.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(fmt::format("{}, round {}", c.name, round + 1));
            const bool up = std::string_view(c.command) == "sftp_upload";
            const fs::path source_file = c.archive ? c.source / "a" : c.source;
            write_text_file(source_file, fresh);
            write_text_file(c.target, "old");
            own_tree(remote_dir.path());
            const fs::path into = c.archive ? c.target.parent_path().parent_path() : c.target.parent_path();
            const std::string args = fmt::format(
                R"({{"id":{},{}:{},{}:{},"overwrite":true,"transfer":{},"progress":"__CHANNEL__:1","archive":{}}})",
                id, up ? R"("local")" : R"("remote")", json_string(c.source.string()),
                up ? R"("remoteDir")" : R"("localDir")", json_string(into.string()), ++transfer, c.archive);
            auto started = driver.send(shell, c.command, args);
            auto cancelled =
                driver.send(shell, "transfer_cancel", fmt::format(R"({{"transfer":{}}})", transfer));
            EXPECT_EQ(kelvo::testing::CommandDriver::answer(*cancelled, "transfer_cancel",
                                                            std::chrono::seconds(10)),
                      "resolve null");
            const std::string answer =
                kelvo::testing::CommandDriver::answer(*started, c.command, std::chrono::seconds(60));
            EXPECT_THAT(answer, ::testing::HasSubstr(R"("code":"cancelled")"));
            // Compared whole but not printed: the new bytes are a mebibyte.
            EXPECT_TRUE(read_text_file(c.target) == "old") << "the old target was replaced";
        }
    }
}

// An upload onto a file this account may write in a folder it may not is
// written in place; a server that dies while the new version is copied in
// cuts the file, and the next start names where its whole new version is.
TEST_F(TransferTest, AnUploadCutWhileWrittenInPlaceNamesItsNewVersionAtTheNextStart) {
    const passwd* user = ::getpwnam(std::string(kelvo::testing::SshdHarness::key_user_name).c_str());
    ASSERT_TRUE(user);
    const fs::path folder = remote("shared");
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);  // root's, not the key user's to write
    const fs::path target = folder / "up.bin";
    const std::string old = "the old bytes\n";
    write_text_file(target, old);
    ASSERT_EQ(::chown(target.c_str(), 0, user->pw_gid), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    const std::string fresh = random_bytes(24u << 20, 9);
    const fs::path file = local_dir.path() / "up.bin";
    write_text_file(file, fresh);

    std::optional<kelvo::testing::KillWhen> killer;
    killer.emplace(sshd().pid(), std::vector<std::string>{"sftp-server"}, [&] {
        std::error_code ec;
        const auto size = fs::file_size(target, ec);
        return !ec && size != old.size();
    });
    auto up = run_body(runtime, sftp_upload(*state, id, file.string(), folder.string(), true, ++transfer,
                                            shell::Channel(std::make_shared<Progress>(), 1), std::nullopt));
    ASSERT_TRUE(killer->fired()) << "the copy into the file never began in 30 s";
    killer.reset();
    ASSERT_FALSE(up) << "the upload went through before the kill";

    driver.state_set(nullptr);
    state.reset();
    state::AppState next(data_dir.path() / "data", platform());
    const auto told = next.transfers_interrupted_take();
    ASSERT_EQ(told.size(), 1u) << "the cut upload was not named at the next start";
    EXPECT_EQ(told[0].target, target.string());
    const auto held =
        std::find_if(told[0].left.begin(), told[0].left.end(),
                     [](const kelvo::payload::TransferLeft& left) { return left.what == "held"; });
    ASSERT_NE(held, told[0].left.end()) << "the note names no new version";
    EXPECT_EQ(held->on, "server");
    EXPECT_EQ(read_text_file(held->path), fresh) << held->path;
}

}  // namespace
}  // namespace kelvo::app::files
