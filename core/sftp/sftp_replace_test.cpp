// Replacing a file on the server against the harness's sshd (OpenSSH's
// sftp-server), as the key user: the remote editor's save and the upload
// leave the old file or the new one whole, whatever ends them, and replace
// only what this account could write in place.

#include "core/sftp/sftp_replace.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_copy.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "tests/build_paths.h"
#include "tests/key_user_files.h"
#include "tests/process_tree.h"
#include "tests/small_tmpfs.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::sftp {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;
using ssh::testing::Recorder;

// The fixed seed makes mt19937 give the same text on each run. Only the letters a to z occur, so
// this text can't equal an old text, which has spaces in it.
std::string random_text(std::size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>('a' + engine() % 26);
    return out;
}

// Bare names, without the folder, so a test can compare them with "doc.txt" or the temporary's
// pattern. A folder that isn't there throws and fails the test.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// Logs in as the key user and holds one SFTP channel per test. The test process itself works on
// the same files directly through the local file system, which is how it sets owners and modes
// beforehand and checks the result without asking the server.
class RemoteReplace : public kelvo::testing::SshdTest, protected ssh::testing::KnownHostsFile {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be looked at here before the server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        const passwd* user = ::getpwnam(std::string(kelvo::testing::SshdHarness::key_user_name).c_str());
        ASSERT_TRUE(user);
        // getpwnam hands back storage that a later call may overwrite, so the ids are copied out
        // at once.
        key_uid = user->pw_uid;
        key_gid = user->pw_gid;
        auto [recorder, context] =
            Recorder::make([](const ssh::Prompt&) -> ssh::PromptReply { return ssh::PromptAccept{}; });
        auto made = ssh::ssh_connect("127.0.0.1", sshd().port(), store, context);
        ASSERT_TRUE(made) << error_message(made.error());
        auto user_in = ssh::ssh_authenticate(**made, ssh::testing::key_user_credentials(sshd()), context);
        ASSERT_TRUE(user_in) << error_message(user_in.error());
        // Set only after the login succeeded; TearDown takes null to mean that SetUp ended early.
        connection = *made;
        // Comes last because a failed ASSERT inside reopen leaves reopen alone, and SetUp would
        // run on after it.
        reopen();
    }
    void TearDown() override {
        // The channel runs over the connection, so this reference to it is dropped before the
        // connection is closed.
        channel.reset();
        if (connection) connection->disconnect();
    }
    // Opens a new channel over the login that is already there. Tests call it after killing
    // sftp-server, which ends the channel's server process while the SSH connection stays in use.
    void reopen() {
        auto opened = sftp_open(*connection);
        ASSERT_TRUE(opened) << error_message(opened.error());
        channel = *opened;
        channel->set_request_limit_for_tests(std::chrono::seconds(30));
    }

    std::shared_ptr<ssh::Connection> connection;
    std::shared_ptr<SftpChannel> channel;
    uid_t key_uid = 0;
    gid_t key_gid = 0;
};

// A folder of its own for one case (on a 1 MiB disk of its own where asked),
// holding doc.txt with `old`.
struct CaseFolder {
    CaseFolder(bool small_disk, int round, const std::string& old) {
        if (small_disk) disk.emplace(1024);
        const fs::path top = disk ? disk->path() : remote_dir.path();
        ::chmod(top.c_str(), 0755);
        // The round number gives each case a folder name of its own, so paths in failure messages
        // can be told apart.
        dir = top / ("case" + std::to_string(round));
        fs::create_directory(dir);
        target = dir / "doc.txt";
        write_text_file(target, old);
    }
    kelvo::testing::TempDir remote_dir{"kelvo-replace"};
    std::optional<kelvo::testing::SmallTmpfs> disk;
    fs::path dir, target;
};

// What `target` holds, said as the cases expect it.
std::string what_it_holds(const fs::path& target, const std::string& fresh, const std::string& old) {
    const std::string now = read_text_file(target);
    // Text that is neither version is reported by its size, which keeps megabytes of random
    // letters out of a failure message.
    return now == fresh ? "the new text, whole"
           : now == old ? "the old text"
                        : std::to_string(now.size()) + " bytes, cut";
}

// Whether the new bytes have begun to land, beside the target or in it.
bool writing(const fs::path& folder, const fs::path& target, std::uintmax_t old_size) {
    std::error_code ec;
    const auto size = fs::file_size(target, ec);
    // file_size returns the largest possible value on an error, which would look like a changed
    // size, so the error code is checked first.
    if (!ec && size != old_size) return true;
    // A temporary that was created but is still empty doesn't count: the kill is meant to land
    // after bytes have begun to arrive.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path() != target && entry.is_regular_file(ec) && entry.file_size(ec) > 0) return true;
    return false;
}

// Runs both writers through each ending and checks four things afterwards: the content, the
// reported error, the file's mode and owner, and what is left beside it. The setup changes owners
// to root, so the test process needs the right to do that.
TEST_F(RemoteReplace, TheEditorsSaveAndTheUploadReplaceWholeOrNotAtAll) {
    const std::string old = "the old text\n";
    // 24 MiB, that is 25,165,824 bytes: far more than the 1 MiB disk of the full-disk case can
    // take, and enough to leave the killer time to strike during the write.
    const std::string fresh = random_text(24u << 20, 7);
    kelvo::testing::TempDir local;
    const fs::path source = local / "doc.txt";
    write_text_file(source, fresh);

    enum class Writer { Editor, Upload };
    enum class End { Completes, DiskFull, ServerKilled, ReadOnly, AnotherAccount, InPlace, OthersInPlace };
    struct Case {
        const char* name;
        End end;
        std::string outcome;  // "ok" or the error's code
        bool fresh_after;     // the new text whole, else the old one
        bool root_after;      // owned by root afterwards, else by the key user
    };
    // For the killed server the code is empty and `fresh_after` isn't read, since the moment of
    // the kill decides which version is left.
    const Case cases[] = {
        {"completes", End::Completes, "ok", true, false},
        {"disk full", End::DiskFull, "io", false, false},
        {"server killed while writing", End::ServerKilled, "", false, false},
        {"a read-only file", End::ReadOnly, "permission_denied", false, false},
        {"another account's file in the user's folder", End::AnotherAccount, "permission_denied", false,
         true},
        {"a group-writable file in a folder the user may not write", End::InPlace, "ok", true, true},
        {"another account's group-writable file in the user's folder", End::OthersInPlace, "ok", true, true},
    };
    int round = 0;
    for (const Writer writer : {Writer::Editor, Writer::Upload}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer == Writer::Editor ? "the editor's save, " : "the upload, ") +
                         c.name);
            const CaseFolder folder(c.end == End::DiskFull, ++round, old);
            ASSERT_EQ(folder.disk ? folder.disk->error() : "", "");
            const fs::path &dir = folder.dir, &target = folder.target;
            // With a root-owned folder the key user can't create the temporary beside the file,
            // which sends the replacement down the in-place path.
            const bool root_folder = c.end == End::InPlace;
            // In the user's own folder a root-owned file lets the temporary be created, but its
            // owner can't then be set to root. With mode 0664 the write goes on in place; with
            // 0644 the opening probe has already refused it.
            const bool root_file =
                c.end == End::AnotherAccount || c.end == End::InPlace || c.end == End::OthersInPlace;
            ASSERT_EQ(::chown(dir.c_str(), root_folder ? 0 : key_uid, root_folder ? 0 : key_gid), 0);
            // The group is the key user's in all cases, so the mode's group bits alone decide
            // whether a root-owned file is writable: 0664 lets the user write, 0644 doesn't.
            ASSERT_EQ(::chown(target.c_str(), root_file ? 0 : key_uid, key_gid), 0);
            const mode_t mode = c.end == End::ReadOnly                                 ? 0444
                                : c.end == End::InPlace || c.end == End::OthersInPlace ? 0664
                                : c.end == End::AnotherAccount                         ? 0644
                                                                                       : 0640;
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);

            std::optional<kelvo::testing::KillWhen> killer;
            // Set up before the write starts, because the calls below block until the write has
            // ended and the condition has to be watched meanwhile.
            if (c.end == End::ServerKilled)
                killer.emplace(sshd().pid(), std::vector<std::string>{"sftp-server"},
                               [&] { return writing(dir, target, old.size()); });
            // Starts out as success; the editor's branch overwrites it only on failure, so both
            // writers end up with the same kind of result to check.
            Result<void> done;
            if (writer == Writer::Editor) {
                auto saved = sftp_write_text(*channel, target.string(), fresh, false, std::nullopt);
                if (!saved) done = std::unexpected(saved.error());
            } else {
                CopyContext context;
                done = sftp_send_file(*channel, source, target.string(), "", context);
            }
            // The kill may come only once the last byte is written: the
            // file is then whole and new, and the save may have succeeded.
            if (killer) {
                ASSERT_TRUE(killer->fired()) << "no new bytes were seen on the server in 30 s";
            }

            const std::string seen = what_it_holds(target, fresh, old);
            if (c.end == End::ServerKilled) {
                // The content has to agree with the answer: success goes with the new text, an
                // error with the old one. A cut file matches neither.
                EXPECT_EQ(seen, done ? "the new text, whole" : "the old text");
            } else {
                EXPECT_EQ(seen, c.fresh_after ? "the new text, whole" : "the old text");
                EXPECT_EQ(done ? std::string("ok") : std::string(error_code(done.error().kind())), c.outcome)
                    << (done ? "" : error_message(done.error()));
            }
            struct stat info {};
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            // The whole mode must survive. A rename brings in another file, so 0640, for instance,
            // is there afterwards only because it was put on the temporary first.
            EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << info.st_mode;
            EXPECT_EQ(info.st_uid, c.root_after ? 0u : key_uid);
            EXPECT_EQ(info.st_gid, key_gid);
            // What a killed server could not remove is its temporary alone.
            std::set<std::string> left = names_in(dir);
            // With the target taken out, the set should be empty, except after a kill.
            left.erase("doc.txt");
            for (const auto& name : left)
                EXPECT_TRUE(c.end == End::ServerKilled && name.starts_with(".kelvo-") &&
                            name.ends_with(".part"))
                    << name;
            // The killed server took the channel with it, and the next case needs a working one.
            if (c.end == End::ServerKilled) reopen();
        }
    }
}

// A file this account may write in a folder it may not: written in place.
// Its whole new version waits in the account's home folder first, so what
// ends the write before the copy leaves the file as it was, and what cuts
// it during the copy is answered with where the new version is.
TEST_F(RemoteReplace, AFileWrittenInPlaceIsNeverCutUnsaid) {
    // The home folder is looked up because the held version is expected there: the case folder
    // refuses it, and home is tried before /tmp.
    const passwd* user = ::getpwnam(std::string(kelvo::testing::SshdHarness::key_user_name).c_str());
    ASSERT_TRUE(user);
    const fs::path home = user->pw_dir;
    const std::string old = "the old text\n";
    const std::string fresh = random_text(24u << 20, 11);

    enum class End { Completes, CancelledAt40, CancelledAtTheEnd, KilledSending, KilledCopying, DiskFull };
    struct Case {
        const char* name;
        End end;
        const char* outcome;  // "ok", an error code, or "" where the kill's moment decides
    };
    const Case cases[] = {
        {"completes", End::Completes, "ok"},
        {"cancelled at 40 %", End::CancelledAt40, "cancelled"},
        {"cancelled once every byte is on the server", End::CancelledAtTheEnd, "cancelled"},
        {"server killed while the new version is sent", End::KilledSending, ""},
        {"server killed while it is copied in", End::KilledCopying, ""},
        {"disk full while it is copied in", End::DiskFull, "io"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is left with the owner who created it, not given to the key user, so a
        // temporary beside the file is refused. In the full-disk case only the target lies on the
        // small disk: the held version fits in the home folder, and space runs out during the
        // copy.
        const CaseFolder folder(c.end == End::DiskFull, ++round, old);
        ASSERT_EQ(folder.disk ? folder.disk->error() : "", "");
        const fs::path& target = folder.target;
        ASSERT_EQ(::chown(target.c_str(), 0, key_gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0664), 0);

        std::size_t given = 0;
        auto source = [&](char* out, std::size_t room) -> Result<std::size_t> {
            // Checked at the start of a call: 40 % of 25,165,824 is 10,066,329 bytes, so the call
            // that crosses the mark still delivers its bytes and the next one is refused.
            if (c.end == End::CancelledAt40 && given >= fresh.size() * 4 / 10)
                return std::unexpected(Error::of(ErrorKind::Cancelled));
            // Once all is given, `n` is 0, which is how a source says it has ended.
            const std::size_t n = std::min(room, fresh.size() - given);
            std::copy_n(fresh.data() + given, n, out);
            given += n;
            return n;
        };
        // Other tests write in place as this account too, so its home may
        // hold their new versions: this case looks at the one it was told of.
        std::mutex hold_lock;
        // Written by the hook and read by the kill condition, which has to be evaluated while this
        // thread is blocked in the replacement; hence the lock.
        std::string hold_path;
        auto hold_named = [&] {
            const std::lock_guard lock(hold_lock);
            return hold_path;
        };
        ReplaceHooks hooks;
        // The name beside the target never opens here, so the hook is first told of the held
        // version's path.
        hooks.made = [&](const std::string& path) {
            const std::lock_guard lock(hold_lock);
            hold_path = path;
        };
        // The hook is asked after the held version is flushed and closed but before the target is
        // opened, so refusing here must leave the old text.
        if (c.end == End::CancelledAtTheEnd)
            hooks.before_rename = [] {
                return Result<void>(std::unexpected(Error::of(ErrorKind::Cancelled)));
            };
        std::optional<kelvo::testing::KillWhen> killer;
        if (c.end == End::KilledSending)
            killer.emplace(sshd().pid(), std::vector<std::string>{"sftp-server"}, [&] {
                std::error_code ec;
                const std::string hold = hold_named();
                // Bytes in the held file while the target hasn't been opened yet mark the sending
                // stage. The empty path is ruled out first, as the hook may not have run.
                return !hold.empty() && fs::file_size(hold, ec) > 0 && !ec;
            });
        if (c.end == End::KilledCopying)
            killer.emplace(sshd().pid(), std::vector<std::string>{"sftp-server"}, [&] {
                std::error_code ec;
                // The truncating open takes the target from 13 bytes to 0, so the condition can
                // become true before the first new byte lands.
                return fs::file_size(target, ec) != old.size() && !ec;
            });

        auto done = sftp_file_replace(*channel, target.string(), source, hooks);
        if (killer) {
            ASSERT_TRUE(killer->fired()) << "the moment to kill the server did not come in 30 s";
        }
        const std::string seen = what_it_holds(target, fresh, old);
        const std::string outcome = done ? "ok" : std::string(error_code(done.error().kind()));
        if (*c.outcome) {
            EXPECT_EQ(outcome, c.outcome) << (done ? "" : error_message(done.error()));
        }
        const std::string hold = hold_named();
        ASSERT_TRUE(hold.starts_with(home.string() + "/")) << hold;
        const bool held = fs::exists(hold);
        if (done) {
            EXPECT_EQ(seen, "the new text, whole");
        } else if (seen == "the old text") {
            // Nothing was written into it: the new version is not kept for it.
            if (!killer) {
                // Asserted only without a kill: the held file is removed over the same channel,
                // which a dead server no longer answers.
                EXPECT_FALSE(held);
            }
        } else {
            // Cut: the answer says so and names the whole new version.
            ASSERT_TRUE(held) << seen;
            EXPECT_NE(error_message(done.error()).find("is cut"), std::string::npos)
                << seen << ": " << error_message(done.error());
            EXPECT_NE(error_message(done.error()).find(hold), std::string::npos)
                << error_message(done.error());
            // The copy starts only after the held file is complete, so however far the copy got,
            // the held file must match the source in full.
            EXPECT_TRUE(read_text_file(hold) == fresh) << "the held new version is not whole";
        }
        // All three endings come before the target is opened, so a changed target here would mean
        // it was touched too early.
        if (c.end == End::CancelledAt40 || c.end == End::CancelledAtTheEnd || c.end == End::KilledSending) {
            EXPECT_EQ(seen, "the old text");
        }
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        // Writing in place keeps the same file, so root still owns it; a temporary renamed over it
        // would belong to the key user.
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
        // The home folder outlives the case, unlike the case folder, so a held version that stayed
        // is cleared away here.
        if (held) fs::remove(hold);
        if (killer) reopen();
    }
}

// A server that never had the one-step rename and fails the plain one: the
// old file is gone by then, so the new version is all there is.
class ReplaceWithoutPosixRename : public RemoteReplace {
  protected:
    // Runs before SetUp, so the script is in place by the time the server is started. It hides the
    // extension and answers plain renames with status 4, the general SFTP failure. The folder is
    // opened to everyone because the proxy runs for the key user, not for the account that made
    // it.
    ReplaceWithoutPosixRename() {
        fs::permissions(proxy.path(), fs::perms::all);
        write_text_file(proxy / "script",
                        "hide posix-rename@openssh.com\nstatus rename * 4 the rename failed\n");
    }
    kelvo::testing::SshdOptions sshd_options() const override {
        kelvo::testing::SshdOptions options;
        options.sftp_subsystem =
            std::string(kelvo::testing::sftp_proxy_program()) + " " + proxy.path().string();
        return options;
    }
    kelvo::testing::TempDir proxy{"kelvo-replace-proxy"};
};

TEST_F(ReplaceWithoutPosixRename, AFailedRenameKeepsTheNewVersionAndNamesIt) {
    // Makes sure the extension really is hidden; otherwise the one-step rename would be tried
    // first and the old file might never be removed.
    ASSERT_FALSE(channel->extensions().posix_rename);
    kelvo::testing::TempDir remote_dir{"kelvo-replace"};
    ::chmod(remote_dir.path().c_str(), 0755);
    const fs::path dir = remote_dir / "folder";
    fs::create_directory(dir);
    // The key user owns the folder, so creating the temporary and removing the old file both
    // succeed, and the rename is the first step to fail.
    ASSERT_EQ(::chown(dir.c_str(), key_uid, key_gid), 0);
    const fs::path target = dir / "doc.txt";
    write_text_file(target, "the old text");
    ASSERT_EQ(::chown(target.c_str(), key_uid, key_gid), 0);
    const std::string fresh = random_text(300'000, 3);
    std::size_t given = 0;
    auto source = [&](char* out, std::size_t room) -> Result<std::size_t> {
        const std::size_t n = std::min(room, fresh.size() - given);
        std::copy_n(fresh.data() + given, n, out);
        given += n;
        return n;
    };

    // Without hooks the tag is a fresh one, so the temporary's name can't be known beforehand and
    // is read from the folder afterwards.
    auto done = sftp_file_replace(*channel, target.string(), source);
    ASSERT_FALSE(done) << "the refused rename went unnoticed";
    const std::set<std::string> left = names_in(dir);
    // One name left means doc.txt is gone and only the temporary remains. It also has to hold
    // before `begin()` is dereferenced below.
    ASSERT_EQ(left.size(), 1u);
    const std::string temp = *left.begin();
    EXPECT_TRUE(temp.starts_with(".kelvo-") && temp.ends_with(".part")) << temp;
    EXPECT_TRUE(read_text_file(dir / temp) == fresh) << "the new version is not whole";
    EXPECT_EQ(error_code(done.error().kind()), std::string("io"));
    // The full path has to be in the message, since with the old file gone it is the user's only
    // pointer to the content.
    EXPECT_NE(error_message(done.error()).find((dir / temp).string()), std::string::npos)
        << error_message(done.error());
}

}  // namespace
}  // namespace kelvo::sftp
