// The remote file commands against the harness's sshd, whose SFTP subsystem
// is the logging proxy in front of OpenSSH's sftp-server.

#include <utime.h>

#include <algorithm>
#include <map>
#include <thread>

#include "app/files/external_edit.h"
#include "app/files/file_commands.h"
#include "app/files/system_open.h"
#include "app/files/testing/sftp_session.h"
#include "app/files/testing/transfer_fixture.h"
#include "app/files/transfer_commands.h"
#include "core/json/parse.h"
#include "core/localfs/working_copies.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"
#include "tests/file_trees.h"
#include "tests/process_tree.h"

namespace kelvo::app::files {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// One row of a listing, found by name.
json::Value row_named(const std::string& listing, std::string_view name) {
    auto rows = json::parse_value(listing);
    EXPECT_TRUE(rows) << listing;
    for (const auto& row : rows->as_array())
        if (row.find("name")->as_string() == name) return row;
    ADD_FAILURE() << "no row " << name << " in " << listing;
    return json::Value();
}

// A stamp as an answer carries it.
payload::FileVersion stamp_of(const json::Value& value) {
    // The object must carry both keys, and a null `modified` becomes nullopt. A server that sent
    // no times thus stays distinct from one that sent the time 0.
    const json::Value* modified = value.find("modified");
    return {value.find("size")->as_uint(),
            modified->is_null() ? std::nullopt : std::optional<std::uint32_t>(modified->as_uint())};
}
// For answers that are a stamp as a whole, those of sftp_version and sftp_write_text. The answer
// of sftp_read_text carries its stamp one level down, under `version`, and has to go through the
// overload above.
payload::FileVersion stamp_of(const JsonText& answer) {
    return stamp_of(*json::parse_value(answer.text));
}

// Joins the code the page switches on and the message the user reads, so one string comparison
// pins both.
std::string error_of(const Error& error) {
    return std::string(error_code(error.kind())) + ": " + error_message(error);
}

// Folds success and failure into one string, so a single EXPECT_EQ states the expected end of a
// command and prints the real one when it differs. A void success reads "ok", a JSON answer gives
// its raw text, and a string answer stands as it is.
template <class T>
std::string outcome(const Result<T>& result) {
    if (!result) return error_of(result.error());
    if constexpr (std::is_void_v<T>)
        return "ok";
    else if constexpr (std::is_same_v<T, JsonText>)
        return result->text;
    else
        return *result;
}

// A row's `kind` comes from the item itself, while `is_dir` also looks through a link. The folder
// holds one item for each way these can part: links to a folder and to nothing, a FIFO, a socket,
// and items for which the server leaves attributes out.
TEST_F(RemoteFilesTest, ListingRowsFollowTheItemsOwnModes) {
    fs::create_directories(remote("d/inner"));
    write_text_file(remote("d/f.txt"), "hello");
    fs::create_directory_symlink("inner", remote("d/to_dir"));
    fs::create_symlink("missing", remote("d/dangling"));
    ASSERT_EQ(::mkfifo(remote("d/fifo").c_str(), 0644), 0);
    make_socket(remote("d/sock"));
    write_text_file(remote("d/bad\xff"), "x");
    write_text_file(remote("d/bare"), "12345");
    write_text_file(remote("d/undated"), "123");
    own_tree(remote("d"));
    // The numbers are SFTP attribute flags that the proxy takes out of its answers: 4 is the
    // permissions, 9 is the size (1) with the times (8). So "bare" arrives with no type at all,
    // and "undated" keeps its type but has neither size nor date.
    script("strip 4 bare\nstrip 9 undated\n");

    const std::string dir = remote("d").string();
    auto listed = run_body(runtime, sftp_list(*state, id, dir + "/"));
    ASSERT_TRUE(listed) << error_of(listed.error());
    const std::string& text = listed->text;

    struct Case {
        const char* name;
        const char* kind;
        bool is_dir;
    };
    // "to_dir" is a link by kind and still counts as a folder, because its target is one;
    // "dangling" has no target to ask. "bare" is a regular file on disk, but without permission
    // bits nothing says so, hence "other".
    for (const Case& c :
         {Case{"f.txt", "file", false}, Case{"inner", "dir", true}, Case{"to_dir", "symlink", true},
          Case{"dangling", "symlink", false}, Case{"fifo", "other", false}, Case{"sock", "other", false},
          Case{"bare", "other", false}}) {
        auto row = row_named(text, c.name);
        EXPECT_EQ(row.find("kind")->as_string(), c.kind) << c.name;
        EXPECT_EQ(row.find("is_dir")->as_bool(), c.is_dir) << c.name;
        // The folder text ends in "/": no doubled slash.
        EXPECT_EQ(row.find("path")->as_string(), dir + "/" + c.name) << c.name;
    }
    EXPECT_EQ(row_named(text, "to_dir").find("target")->as_string(), "inner");
    EXPECT_EQ(row_named(text, "dangling").find("target")->as_string(), "missing");
    EXPECT_TRUE(row_named(text, "f.txt").find("target")->is_null());
    EXPECT_EQ(row_named(text, "f.txt").find("size")->as_uint(), 5u);
    // The row hands on the whole mode, type bits included: 0170000 masks the type field, and
    // 0100000 is a regular file.
    EXPECT_EQ(row_named(text, "f.txt").find("permissions")->as_uint() & 0170000, 0100000u);
    EXPECT_TRUE(row_named(text, "bare").find("permissions")->is_null());
    // A size the server did not send reads as 0, though the file holds three bytes, while a
    // missing date stays null. A maintainer must not take a listed 0 as proof of an empty file.
    EXPECT_EQ(row_named(text, "undated").find("size")->as_uint(), 0u);
    EXPECT_TRUE(row_named(text, "undated").find("modified")->is_null());
    // A name that is not UTF-8 arrives with U+FFFD, so the answer stays valid JSON.
    EXPECT_EQ(row_named(text, "bad\xEF\xBF\xBD").find("kind")->as_string(), "file");

    // Without the final "/" the join adds one.
    auto plain = run_body(runtime, sftp_list(*state, id, dir));
    ASSERT_TRUE(plain);
    EXPECT_EQ(row_named(plain->text, "f.txt").find("path")->as_string(), dir + "/f.txt");
    // The root is the one folder whose own text is just the slash, so a join that added another
    // would give "//tmp".
    auto root = run_body(runtime, sftp_list(*state, id, "/"));
    ASSERT_TRUE(root);
    EXPECT_EQ(row_named(root->text, "tmp").find("path")->as_string(), "/tmp");

    // A socket is neither a folder to resolve nor to open.
    auto resolved = run_body(runtime, sftp_resolve(*state, id, dir + "/sock"));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), Error::invalid("\"" + dir + "/sock\" is not a directory"));
    // The refusal is an answer about the path, not about the connection, so the channel stays
    // cached for the next command.
    EXPECT_TRUE(state->sftp_cached(id));
    // Resolving goes through the link: the answer names the folder it leads to, not the link that
    // was asked for.
    EXPECT_EQ(outcome(run_body(runtime, sftp_resolve(*state, id, dir + "/to_dir"))), dir + "/inner");
}

TEST_F(RemoteFilesTest, TheFrameDropsTheChannelOnlyForConnectionLevelFailures) {
    const std::string file = remote("f").string();
    write_text_file(file, "x");
    own(file, 0644);
    auto home = run_body(runtime, sftp_home(*state, id));
    ASSERT_TRUE(home) << error_of(home.error());
    // One command, one subsystem start. This is the baseline for the counts below, where a second
    // start can only mean that the cached channel was dropped.
    ASSERT_EQ(log_of("start").size(), 1u);

    struct Case {
        const char* rule;
        const char* answer;
        bool kept;
    };
    // The numbers are SFTP status codes. 2 and 3 have error kinds of their own with a fixed
    // message, so the server's words "gone" and "no" do not show. 4 is the general failure: it
    // becomes Sftp, keeps the server's "boom", and is the one of the three that costs the channel.
    for (const Case& c : {Case{"status stat * 2 gone", "no_such_file: no such file or directory", true},
                          Case{"status stat * 3 no", "permission_denied: permission denied", true},
                          Case{"status stat * 4 boom", "sftp: file transfer error: boom", false}}) {
        script(c.rule);
        // Counted before the failing command, so the check at the end of the round covers both
        // commands: 0 new starts where the channel was kept, 1 where the second command had to
        // open another.
        const auto starts = log_of("start").size();
        EXPECT_EQ(outcome(run_body(runtime, sftp_version(*state, id, file))), c.answer) << c.rule;
        EXPECT_EQ(static_cast<bool>(state->sftp_cached(id)), c.kept) << c.rule;
        // The rule has to go before the second command, or that one would meet the same scripted
        // status and prove nothing about recovery.
        script("");
        // The next command works, on a fresh subsystem when the old one went.
        EXPECT_EQ(outcome(run_body(runtime, sftp_version(*state, id, file))).substr(0, 7), R"({"size")")
            << c.rule;
        EXPECT_EQ(log_of("start").size(), starts + (c.kept ? 0 : 1)) << c.rule;
    }

    // A server that goes silent: the request's limit ends it, and the channel goes.
    state->sftp_cached(id)->client->set_request_limit_for_tests(700ms);
    script("silent stat *");
    EXPECT_EQ(outcome(run_body(runtime, sftp_version(*state, id, file))), "timeout: connection timed out");
    EXPECT_FALSE(state->sftp_cached(id));

    // An id that is not live sends nothing and caches nothing.
    EXPECT_EQ(outcome(run_body(runtime, sftp_home(*state, 999))), "session_closed: the session is closed");
    EXPECT_FALSE(state->sftp_cached(999));
}

TEST_F(RemoteFilesTest, NamesAndPathsRefusedBeforeAnyRequest) {
    const std::string dir = remote_dir.path().string();
    // Opens the channel first, so that its start and handshake are already in the log when the
    // size is taken. After that the log may not grow by a single line.
    ASSERT_TRUE(run_body(runtime, sftp_home(*state, id)));
    const auto before = log_size();
    // The last name is built with an explicit length, because a plain literal would end at the NUL
    // and test the valid name "a". The message is compared with the NUL still in it.
    for (std::string name :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("a\0b", 3)}) {
        const std::string message = "invalid: \"" + name + "\" is not a valid file name";
        EXPECT_EQ(outcome(run_body(runtime, sftp_mkdir(*state, id, dir, name))), message);
        EXPECT_EQ(outcome(run_body(runtime, sftp_rename(*state, id, dir + "/x", name))), message);
    }
    // Empty text and text of slashes alone both count as the root, so a path that was lost on the
    // way cannot turn into a removal.
    for (const char* path : {"", "/", "///"})
        EXPECT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, path))),
                  "invalid: refusing to delete the root directory")
            << path;
    // The last part is judged after the final slashes are set aside: "/home/u/./" ends in "." and
    // "../" ends in "..". Either would remove a folder other than the one the text seems to name.
    for (const char* path : {".", "/.", "x/..", "/home/u/./", "../"})
        EXPECT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, path))),
                  R"(invalid: refusing to delete a path that ends in "." or "..")")
            << path;
    // Renaming to the name it has sends nothing, even for a missing item.
    EXPECT_EQ(outcome(run_body(runtime, sftp_rename(*state, id, dir + "/gone.txt", "gone.txt"))),
              dir + "/gone.txt");
    EXPECT_EQ(log_size(), before);
}

TEST_F(RemoteFilesTest, MkdirAndRenameCheckTheTargetFirst) {
    const std::string dir = remote_dir.path().string();
    write_text_file(remote("a.txt"), "a");
    fs::create_symlink("nowhere", remote("dangling"));
    own_tree(remote_dir.path());
    EXPECT_EQ(outcome(run_body(runtime, sftp_mkdir(*state, id, dir + "/", "new"))), dir + "/new");
    EXPECT_TRUE(fs::is_directory(remote("new")));
    // "dangling" counts as taken although its target does not exist. The check must therefore look
    // at the link itself; following it would report the name as free.
    for (const char* taken : {"a.txt", "new", "dangling"})
        EXPECT_EQ(outcome(run_body(runtime, sftp_mkdir(*state, id, dir, taken))),
                  std::string("already_exists: \"") + taken + "\" already exists");
    // Four mkdir commands have run and one MKDIR was sent: the three taken names were refused by
    // the check beforehand, not by the server's answer to the request.
    EXPECT_EQ(log_of("mkdir").size(), 1u);
    EXPECT_EQ(outcome(run_body(runtime, sftp_rename(*state, id, dir + "/a.txt", "new"))),
              R"(already_exists: "new" already exists)");
    EXPECT_EQ(outcome(run_body(runtime, sftp_rename(*state, id, dir + "/a.txt", "b.txt"))), dir + "/b.txt");
    EXPECT_EQ(read_text_file(remote("b.txt")), "a");
    // The refused rename onto "new" left no request behind; the log holds the one rename that went
    // through, with both full paths.
    EXPECT_EQ(log_of("rename"), std::vector<std::string>{"rename " + dir + "/a.txt " + dir + "/b.txt"});
    EXPECT_EQ(outcome(run_body(runtime, sftp_mkdir(*state, id, dir + "/missing", "x"))),
              "no_such_file: no such file or directory");
}

TEST_F(RemoteFilesTest, RemovingATreeGoesDepthFirstAndNeverThroughALink) {
    const std::string t = remote("t").string();
    fs::create_directories(remote("t/d"));
    write_text_file(remote("t/f"), "f");
    write_text_file(remote("t/d/g"), "g");
    fs::create_directories(remote("kept"));
    write_text_file(remote("kept/k"), "k");
    fs::create_directory_symlink(remote("kept"), remote("t/link"));
    fs::create_directory_symlink(remote("kept"), remote("alone"));
    own_tree(remote_dir.path());

    // A link to a folder goes alone.
    ASSERT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, remote("alone").string()))), "ok");
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote("alone"))));
    EXPECT_TRUE(fs::exists(remote("kept/k")));

    ASSERT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, t + "/"))), "ok");
    std::vector<std::string> changes;
    // Keeps just the requests that change the server, in the order they were sent. The lookups and
    // folder reads between them are left out, so the order below does not depend on how many of
    // those a removal needs.
    for (auto& line : log())
        if (line.starts_with("remove ") || line.starts_with("rmdir ")) changes.push_back(line);
    // The items of a folder go before its sub-folders are read; folders last, deepest first.
    const std::string alone = "remove " + remote("alone").string();
    // Six in all: "alone" from the first removal, then f and link, then d/g, then the folders d
    // and t.
    ASSERT_EQ(changes.size(), 6u) << ::testing::PrintToString(changes);
    EXPECT_EQ(changes[0], alone);
    // A server lists a folder in an order of its own, so the two items directly in t are compared
    // sorted. The places of the later entries are fixed by the depth of the walk.
    std::vector<std::string> top{changes[1], changes[2]};
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"remove " + t + "/f", "remove " + t + "/link"}));
    EXPECT_EQ(changes[3], "remove " + t + "/d/g");
    EXPECT_EQ(changes[4], "rmdir " + t + "/d");
    // The final slash is the one given by the caller: a real folder's path goes out as it came.
    EXPECT_EQ(changes[5], "rmdir " + t + "/");
    EXPECT_FALSE(fs::exists(remote("t")));
    EXPECT_TRUE(fs::exists(remote("kept/k")));
    // The proof that the link was not walked: the folder behind it was not even opened, which says
    // more than that its file survived.
    EXPECT_TRUE(log_of("opendir " + remote("kept").string()).empty());
}

TEST_F(RemoteFilesTest, ARefusedRemovalStopsTheWalkAndKeepsWhatWentBefore) {
    fs::create_directories(remote("t/locked"));
    write_text_file(remote("t/a"), "a");
    write_text_file(remote("t/locked/inside"), "i");
    own_tree(remote_dir.path());
    // Mode 0555 lets the folder be listed and entered but not changed, so the walk gets as far as
    // its file and fails at removing it.
    ASSERT_EQ(::chmod(remote("t/locked").c_str(), 0555), 0);
    EXPECT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, remote("t").string()))),
              "permission_denied: permission denied");
    // `a` is gone because a folder's own items go before its sub-folders are entered. A removal
    // that fails is not undone, and the caller has to list the folder again to see what is left.
    EXPECT_FALSE(fs::exists(remote("t/a")));
    EXPECT_TRUE(fs::exists(remote("t/locked/inside")));
    // The failure came at the deepest level, before the turn of any folder. Had the walk gone on
    // after it, an RMDIR of t/locked would show here.
    EXPECT_TRUE(log_of("rmdir").empty());
    EXPECT_TRUE(state->sftp_cached(id));
    EXPECT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, remote("gone").string()))),
              "no_such_file: no such file or directory");
}

TEST_F(RemoteFilesTest, ALinkToAFolderGoesAloneWhateverItsFinalSlashes) {
    fs::create_directories(remote("kept/inner"));
    write_text_file(remote("kept/k"), "k");
    write_text_file(remote("kept/inner/i"), "i");
    own_tree(remote_dir.path());
    // The server follows "link/" through the link; the removal must not.
    for (const char* slashes : {"", "/", "//"}) {
        // The link is made anew for each round, as the round before removed it.
        fs::create_directory_symlink(remote("kept"), remote("link"));
        EXPECT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, remote("link").string() + slashes))),
                  "ok")
            << slashes;
        EXPECT_FALSE(fs::exists(fs::symlink_status(remote("link")))) << slashes;
        EXPECT_TRUE(fs::exists(remote("kept/k")) && fs::exists(remote("kept/inner/i"))) << slashes;
        // Clears the link if the removal failed, so that the next round can make its own; the
        // error code form keeps the normal case, nothing left to remove, from throwing.
        std::error_code ec;
        fs::remove(remote("link"), ec);
    }
    // A link to itself is a link too, though no path through it resolves.
    fs::create_symlink("loop", remote("loop"));
    // Here the final slash makes the server's lookup fail instead of leading elsewhere, so an
    // approach that resolves the path first would report an error and leave the link in place.
    EXPECT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, remote("loop").string() + "/"))), "ok");
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote("loop"))));
    // Neither a folder read nor an RMDIR was sent for any of the four removals: a link goes with a
    // plain REMOVE however its path was written.
    EXPECT_TRUE(log_of("opendir").empty()) << ::testing::PrintToString(log_of("opendir"));
    EXPECT_TRUE(log_of("rmdir").empty());
}

// A socket's type (0140000) shares the folder bit: only the whole type field
// tells them apart.
TEST_F(RemoteFilesTest, ASocketIsNoFolderToWalkStampOrLeadTo) {
    // In numbers: a folder is 0040000, and 0140000 & 0040000 is 0040000 too, so testing that bit
    // alone would call the socket a folder. Masked with 0170000 the socket stays 0140000 and
    // differs. The listing, the stamp, the removal and the look through a link each have to get
    // this right.
    fs::create_directories(remote("s"));
    make_socket(remote("s/sock"));
    fs::create_symlink("sock", remote("s/to_sock"));
    own_tree(remote("s"));
    const std::string dir = remote("s").string();

    auto listed = run_body(runtime, sftp_list(*state, id, dir));
    ASSERT_TRUE(listed) << error_of(listed.error());
    EXPECT_FALSE(row_named(listed->text, "to_sock").find("is_dir")->as_bool());

    auto version = run_body(runtime, sftp_version(*state, id, dir + "/sock"));
    ASSERT_TRUE(version) << error_of(version.error());
    // A stamp with size 0, where a folder would have been refused with "is a directory".
    EXPECT_EQ(stamp_of(*version).size, 0u);

    EXPECT_EQ(outcome(run_body(runtime, sftp_remove(*state, id, dir))), "ok");
    EXPECT_FALSE(fs::exists(remote("s")));
    EXPECT_EQ(log_of("remove " + dir + "/sock").size(), 1u);
    EXPECT_TRUE(log_of("opendir " + dir + "/sock").empty());
}

// A hostile server may name a folder's items anything. Joined to the folder,
// "", "..", "../escape", "a/b" or "/abs" would name the folder itself or
// items outside it: none becomes a row, and no walk (removal, download)
// sends a request for it, while the items with plain names go as usual.
TEST_F(RemoteFilesTest, NamesThatAreNoPlainItemOfTheFolderNeverBecomePaths) {
    const std::string bad = remote("bad").string();
    fs::create_directories(remote("bad/d0"));
    write_text_file(remote("bad/d0/x"), "x");
    // Each pair is the name on disk and the name the proxy reports in its place; the two quotes in
    // the first rule stand for an empty name. "d0" is a real folder, so a walk that believed the
    // name would go down into "../outside", not merely touch one item.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"e0", "\"\""}, {"e1", "."},    {"e2", ".."},         {"e3", "../escape"},
        {"e4", "a/b"},  {"e5", "/abs"}, {"d0", "../outside"},
    };
    std::string rules;
    for (const auto& [real, shown] : names) {
        if (real.starts_with('e')) write_text_file(remote("bad") / real, real);
        rules += "rename " + bad + " " + real + " " + shown + "\n";
    }
    write_text_file(remote("bad/ok"), "ok");
    // The bait: joined to the folder, "../escape" and "../outside" would name exactly these two.
    // They must come through both the download and the removal unchanged.
    write_text_file(remote("escape"), "outside");
    fs::create_directories(remote("outside"));
    write_text_file(remote("outside/o"), "outside");
    own_tree(remote_dir.path());
    script(rules);

    // Every request the walks sent named the folder or its one plain item.
    auto expect_only_plain_paths = [&](const char* walk) {
        // Reads the kind and the path from the start of each log line. The log is checked from its
        // beginning each time, so the call after the removal covers the listing and the download
        // once more.
        for (const auto& line : log()) {
            std::istringstream words(line);
            std::string kind, path;
            words >> kind >> path;
            if (kind == "init" || kind == "start" || kind == "extended") continue;
            EXPECT_TRUE(path == bad || path == bad + "/ok") << walk << " sent: " << line;
        }
    };

    auto listed = run_body(runtime, sftp_list(*state, id, bad));
    ASSERT_TRUE(listed) << error_of(listed.error());
    std::vector<std::string> rows;
    const auto parsed = json::parse_value(listed->text);
    ASSERT_TRUE(parsed) << listed->text;
    for (const auto& row : parsed->as_array())
        rows.push_back(row.find("name")->as_string() + " at " + row.find("path")->as_string());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, std::vector<std::string>{"ok at " + bad + "/ok"});

    const fs::path into = data_dir.path() / "into";
    fs::create_directories(into);
    auto progress = std::make_shared<Progress>();
    // One file of two bytes is "ok". Of the seven false names five count as skipped: the empty
    // one, "../escape", "a/b", "/abs" and "../outside". The names "." and ".." belong to an
    // ordinary listing and are passed over without being counted.
    EXPECT_EQ(outcome(run_body(runtime, sftp_download(*state, id, bad, into.string(), false, 1,
                                                      shell::Channel(progress, 1), false))),
              R"({"files":1,"bytes":2,"skipped":5})");
    EXPECT_EQ(kelvo::testing::tree_of(into),
              (std::map<std::string, std::string>{{"bad", "folder"}, {"bad/ok", "file ok"}}));
    expect_only_plain_paths("the download");

    // The removal leaves what it cannot name, so the folder's RMDIR fails;
    // nothing outside it is touched.
    auto removed = run_body(runtime, sftp_remove(*state, id, bad));
    EXPECT_FALSE(removed);
    expect_only_plain_paths("the removal");
    EXPECT_EQ(read_text_file(remote("escape")), "outside");
    EXPECT_EQ(read_text_file(remote("outside/o")), "outside");
    EXPECT_FALSE(fs::exists(remote("bad/ok")));
    EXPECT_TRUE(fs::exists(remote("bad/e3")));
    EXPECT_TRUE(fs::exists(remote("bad/d0/x")));
}

TEST_F(RemoteFilesTest, ChmodSendsThePermissionBitsAlone) {
    const std::string file = remote("f").string();
    write_text_file(file, "x");
    own(file, 0600);
    struct Case {
        std::uint32_t mode;
        mode_t stored;
    };
    // The type bits are cut off: 0100644 is sent as 0644 and 040755 as 0755. The upper three
    // permission bits do pass, so 07777 arrives whole, and 0 is a mode like the others, not a sign
    // that none was given.
    for (const Case& c : {Case{0100644, 0644}, Case{07777, 07777}, Case{040755, 0755}, Case{0, 0}}) {
        ASSERT_EQ(outcome(run_body(runtime, sftp_chmod(*state, id, file, c.mode))), "ok");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.stored) << std::oct << c.mode;
    }
    // The 4 is the attribute flag for permissions, standing alone. With the size, owner or time
    // flags added, a chmod could change those as well.
    for (auto& line : log_of("setstat")) EXPECT_TRUE(line.find(" 4 ") != std::string::npos) << line;
    EXPECT_EQ(outcome(run_body(runtime, sftp_chmod(*state, id, remote("none").string(), 0644))),
              "no_such_file: no such file or directory");
    EXPECT_TRUE(state->sftp_cached(id));
}

TEST_F(RemoteFilesTest, TextFilesReadAndWriteBack) {
    auto put = [&](const char* name, std::string_view bytes) {
        write_text_file(remote(name), bytes);
        own(remote(name), 0644);
        return remote(name).string();
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string answer;  // content and crlf, or the error
    };
    // One CR LF is enough for `crlf`, and each CR LF becomes LF; the LF that stood alone in the
    // first case reads the same afterwards. A CR goes only when an LF follows it directly, so
    // "a\r\r\nb" keeps its first CR. A byte order mark stays in the content. A NUL makes a file
    // not text even though it is valid UTF-8.
    const std::vector<Case> cases = {
        {"crlf", "a\r\nb\n", R"("a\nb\n" true)"},
        {"cr", "a\rb", R"("a\rb" false)"},
        {"crcrlf", "a\r\r\nb", R"("a\r\nb" true)"},
        {"bom", "\xEF\xBB\xBFhi", "\"\xEF\xBB\xBFhi\" false"},
        {"empty", "", R"("" false)"},
        {"utf16", std::string("\xFF\xFEh\0i\0", 6), "not_text: the file is not text"},
        {"latin1", "caf\xE9", "not_text: the file is not text"},
        {"nul", std::string("a\0b", 3), "not_text: the file is not text"},
    };
    for (const auto& c : cases) {
        auto read = run_body(runtime, sftp_read_text(*state, id, put(c.name, c.bytes)));
        std::string got = error_of(Error::of(ErrorKind::Cancelled));
        if (read) {
            auto value = json::parse_value(read->text);
            ASSERT_TRUE(value);
            got = json::write_compact(*value->find("content")) +
                  (value->find("crlf")->as_bool() ? " true" : " false");
        } else {
            got = error_of(read.error());
        }
        EXPECT_EQ(got, c.answer) << c.name;
    }

    // Written back with crlf, every line end is CR LF.
    const std::string crlf = remote("crlf").string();
    auto version = run_body(runtime, sftp_version(*state, id, crlf));
    ASSERT_TRUE(version);
    const payload::FileVersion stamp = stamp_of(*version);
    // The text mixes both line ends on purpose: the lone LF gains a CR, and the CR LF already
    // there must not become CR CR LF.
    auto written = run_body(runtime, sftp_write_text(*state, id, crlf, "a\nb\r\nc", true, stamp));
    ASSERT_TRUE(written) << error_of(written.error());
    EXPECT_EQ(read_text_file(crlf), "a\r\nb\r\nc");
    // The returned stamp is fresh: saving again with it passes.
    const payload::FileVersion fresh = stamp_of(*written);
    ASSERT_TRUE(run_body(runtime, sftp_write_text(*state, id, crlf, "z", false, fresh)));
    EXPECT_EQ(read_text_file(crlf), "z");

    // Changed on the server meanwhile: a conflict, and the file is left alone.
    utimbuf old{1000000, 1000000};
    // The size is still one byte, so the changed date alone has to bring about the conflict.
    ASSERT_EQ(::utime(crlf.c_str(), &old), 0);
    EXPECT_EQ(outcome(run_body(runtime, sftp_write_text(*state, id, crlf, "lost", false, fresh))),
              "conflict: the file changed on the server after it was opened");
    EXPECT_EQ(read_text_file(crlf), "z");
    // Gone meanwhile: a conflict too; without a stamp it is created.
    const std::string fresh_path = remote("created").string();
    // A stamp says the file existed when it was opened. Finding nothing there is therefore a
    // change too, and the save must not quietly bring back a file that someone removed.
    EXPECT_EQ(outcome(run_body(runtime, sftp_write_text(*state, id, fresh_path, "n", false, fresh))),
              "conflict: the file changed on the server after it was opened");
    ASSERT_TRUE(run_body(runtime, sftp_write_text(*state, id, fresh_path, "new", false, std::nullopt)));
    EXPECT_EQ(read_text_file(fresh_path), "new");

    // Five MiB of text written in one go arrive intact.
    std::string big;
    for (int i = 0; big.size() < 5u * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
    // The size cap belongs to reading alone: these five MiB are more than the 2,097,152 bytes that
    // sftp_read_text accepts, and the save still goes through.
    ASSERT_TRUE(run_body(runtime, sftp_write_text(*state, id, fresh_path, big, false, std::nullopt)));
    EXPECT_EQ(read_text_file(fresh_path), big);

    // A folder is no text file.
    const std::string dir = remote_dir.path().string();
    EXPECT_EQ(outcome(run_body(runtime, sftp_read_text(*state, id, dir))),
              "invalid: \"" + dir + "\" is a directory");
    EXPECT_EQ(outcome(run_body(runtime, sftp_version(*state, id, dir))),
              "invalid: \"" + dir + "\" is a directory");
}

TEST_F(RemoteFilesTest, TheTextSizeCapHoldsWhateverTheServerSays) {
    const std::string exact = remote("exact").string();
    // Exactly 2 MiB, the largest size that is still accepted; the file below is one byte more and
    // refused.
    write_text_file(exact, std::string(2'097'152, 'a'));
    own(exact, 0644);
    EXPECT_TRUE(run_body(runtime, sftp_read_text(*state, id, exact)));

    const std::string over = remote("over").string();
    write_text_file(over, std::string(2'097'153, 'a'));
    own(over, 0644);
    EXPECT_EQ(outcome(run_body(runtime, sftp_read_text(*state, id, over))),
              "too_large: the file is too large to edit (2097153 bytes)");
    // The size from the server's attributes was enough to refuse it, so no file was opened for
    // nothing.
    EXPECT_TRUE(log_of("open " + over).empty());

    // A server that reports no size: the reader stops one byte past the cap.
    const std::string big = remote("big").string();
    write_text_file(big, std::string(3 * 1024 * 1024, 'b'));
    own(big, 0644);
    script("strip 1 big\n");
    // The number is how far the reader got, the cap plus one, not the real 3,145,728 bytes. One
    // byte past the cap is needed to tell a file that just fits from one that does not.
    EXPECT_EQ(outcome(run_body(runtime, sftp_read_text(*state, id, big))),
              "too_large: the file is too large to edit (2097153 bytes)");
    std::uint64_t furthest = 0;
    for (auto& line : log_of("read " + big)) {
        // The search goes from the end of the line to just behind the path, leaving the offset and
        // length of the READ. Their sum is the furthest byte asked for.
        std::istringstream words(line.substr(line.rfind(big) + big.size()));
        std::uint64_t offset = 0, length = 0;
        words >> offset >> length;
        furthest = std::max(furthest, offset + length);
    }
    // Without this the check below would also pass if no read had been found in the log at all.
    EXPECT_GT(furthest, 0u);
    EXPECT_LE(furthest, 2'097'153u);
}

// Opening a FIFO blocks the server's SFTP process until a writer comes (and
// every request of the session queues behind it); /dev/zero never ends.
TEST_F(RemoteFilesTest, OnlyARegularFileIsOpened) {
    ASSERT_EQ(::mkfifo(remote("fifo").c_str(), 0666), 0);
    make_socket(remote("sock"));
    fs::create_symlink("fifo", remote("to_fifo"));
    write_text_file(remote("plain"), "plain\n");
    own_tree(remote_dir.path());
    // The link is in the list because the type that counts is that of its target. /dev/zero stands
    // for devices: its attributes look harmless, but a read of it would not come to an end.
    for (const std::string& path : {remote("fifo").string(), remote("sock").string(),
                                    remote("to_fifo").string(), std::string("/dev/zero")}) {
        const std::string refused = "invalid: \"" + path + "\" is not a regular file";
        EXPECT_EQ(outcome(run_body(runtime, sftp_read_text(*state, id, path))), refused);
        // A stamp is a STAT only; a save against it is refused before the OPEN.
        auto version = run_body(runtime, sftp_version(*state, id, path));
        ASSERT_TRUE(version) << path << ": " << error_of(version.error());
        // The stamp was taken a moment ago and would match, so the refusal comes from the file's
        // type and not from a conflict.
        EXPECT_EQ(outcome(run_body(runtime,
                                   sftp_write_text(*state, id, path, "x", false, stamp_of(*version), "x"))),
                  refused);
        // Nor is it copied for a program of this computer.
        EXPECT_EQ(outcome(run_body(runtime, sftp_open_external(runtime, *state, id, path, std::nullopt))),
                  refused);
        EXPECT_TRUE(log_of("open " + path).empty()) << ::testing::PrintToString(log_of("open " + path));
    }
    EXPECT_TRUE(state->sftp_cached(id));
    // The refusal may come before or after the base folder is made, and both are fine; what may
    // not remain is a numbered folder inside it.
    const fs::path working = state->data_dir() / "opened";
    EXPECT_TRUE(!fs::exists(working) || fs::is_empty(working));
    EXPECT_TRUE(run_body(runtime, sftp_read_text(*state, id, remote("plain").string())));
}

// The stamp holds whole seconds only: a same-size change within the second
// it was taken is told by the bytes.
TEST_F(RemoteFilesTest, ASameSizeChangeWithinTheStampsSecondIsAConflict) {
    const std::string path = remote("notes").string();
    const std::string conflict = "conflict: the file changed on the server after it was opened";
    struct Case {
        const char* stored;
        const char* loaded;  // as the editor got it
        bool crlf;
        const char* theirs;  // the same size
        const char* mine;
    };
    // The second case has one CR LF and one bare LF. The loaded text written back with crlf would
    // be "a\r\nb\r\n", six bytes against the stored five, so a comparison has to turn the server's
    // bytes into editor text instead. The third sets crlf for a file without a line end, which
    // must not count as a difference.
    for (const Case& c :
         {Case{"mine\n", "mine\n", false, "them\n", "edited\n"},
          Case{"a\r\nb\n", "a\nb\n", true, "a\r\nc\n", "a\nb\nc"}, Case{"abc", "abc", true, "abd", "xyz"}}) {
        write_text_file(path, c.stored);
        own(path, 0644);
        auto read = run_body(runtime, sftp_read_text(*state, id, path));
        ASSERT_TRUE(read) << error_of(read.error());
        auto text = json::parse_value(read->text);
        ASSERT_EQ(text->find("content")->as_string(), c.loaded);
        const payload::FileVersion stamp = stamp_of(*text->find("version"));
        ASSERT_TRUE(stamp.modified);
        const utimbuf same{static_cast<time_t>(*stamp.modified), static_cast<time_t>(*stamp.modified)};

        write_text_file(path, c.theirs);
        // Puts the date back to the stamp's second. Size and date now both match, and only the
        // content can show that the file is another's.
        ASSERT_EQ(::utime(path.c_str(), &same), 0);
        EXPECT_EQ(
            outcome(run_body(runtime, sftp_write_text(*state, id, path, c.mine, c.crlf, stamp, c.loaded))),
            conflict)
            << c.stored;
        EXPECT_EQ(read_text_file(path), c.theirs);

        // Still holding what was loaded, it saves; and again with the stamp
        // and the text of that save.
        write_text_file(path, c.stored);
        ASSERT_EQ(::utime(path.c_str(), &same), 0);
        auto saved = run_body(runtime, sftp_write_text(*state, id, path, c.mine, c.crlf, stamp, c.loaded));
        ASSERT_TRUE(saved) << c.stored << ": " << error_of(saved.error());
        // The second save leans on the first: its stamp comes from that answer, and its loaded
        // text is what the editor sent, with LF ends, although the server may now hold CR LF.
        auto again =
            run_body(runtime, sftp_write_text(*state, id, path, "last", c.crlf, stamp_of(*saved), c.mine));
        EXPECT_TRUE(again) << c.stored << ": " << error_of(again.error());
        EXPECT_EQ(read_text_file(path), "last");
    }
}

// ---- external editing -----------------------------------------------------------

class ExternalEditTest : public RemoteFilesTest {
  protected:
    void SetUp() override {
        RemoteFilesTest::SetUp();
        // A skip or a fatal failure ends only the base's SetUp, not this one, so it has to be
        // asked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        recorder = recorder_file();
        // Writes each argument on a line of its own and appends, so the lines of later starts
        // follow those of earlier ones, and a path that was split would show as several lines.
        write_text_file(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                      (data_dir.path() / "opened.log").string() + "'\n");
        ::chmod(recorder.c_str(), 0755);
    }
    // Worked out from data_dir instead of read from `recorder`, so platform() gives the right path
    // even when it is asked before SetUp has filled that field.
    fs::path recorder_file() const { return data_dir.path() / "recorder.sh"; }
    // The recorder in the system handler's place.
    state::Platform platform() const override {
        auto platform = state::platform_system();
        platform.opener = recorder_file().string();
        return platform;
    }
    // What the recorder was started with, once it has written it.
    std::string opened(std::size_t lines) const {
        // The program is started without waiting for its end, so its output is polled for up to
        // ten seconds. At the limit the failure is recorded and the text so far is returned, which
        // lets the caller's comparison show what was there.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = read_text_file(data_dir.path() / "opened.log");
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the opener did not record " << lines << " lines: " << text;
        return text;
    }
    fs::path recorder;
};

TEST_F(ExternalEditTest, AWorkingCopyPerOpeningNumberedOnceEach) {
    const std::string notes = remote("notes.txt").string();
    write_text_file(notes, "remote bytes\n");
    own(notes, 0755);
    const fs::path base = state->data_dir() / "opened";
    const std::string pid = std::to_string(::getpid());
    // Asking for the number takes one, so the first opening gets the one after it. The tests in
    // this process share the counter, which is why none of the folder names below is written out.
    const std::uint64_t first = external_next_number() + 1;

    auto one = run_body(runtime, sftp_open_external(runtime, *state, id, notes, std::nullopt));
    ASSERT_TRUE(one) << error_of(one.error());
    const fs::path folder = base / (pid + "-" + std::to_string(first));
    EXPECT_EQ(read_text_file(folder / "notes.txt"), "remote bytes\n");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "notes.txt").c_str(), &st), 0);
    // The copy is for its owner alone and cannot be executed, although the file on the server has
    // mode 0755: the server's mode is not carried over.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(folder / "notes.txt.part"));
    auto result = json::parse_value(one->text);
    EXPECT_EQ(result->find("local")->as_string(), (folder / "notes.txt").string());
    EXPECT_EQ(result->find("dir")->as_string(), folder.string());
    // "remote bytes" and its line end make 13 bytes.
    EXPECT_EQ(result->find("stamp")->find("size")->as_uint(), 13u);
    EXPECT_EQ(opened(1), (folder / "notes.txt").string() + "\n");

    // A failed opening still took its number, and leaves no folder behind.
    EXPECT_EQ(outcome(run_body(runtime, sftp_open_external(runtime, *state, id, remote("missing").string(),
                                                           std::nullopt))),
              "no_such_file: no such file or directory");
    EXPECT_FALSE(fs::exists(base / (pid + "-" + std::to_string(first + 1))));
    EXPECT_EQ(outcome(run_body(runtime, sftp_open_external(runtime, *state, id, remote_dir.path().string(),
                                                           std::nullopt))),
              "invalid: \"" + remote_dir.path().string() + "\" is a directory");
    auto three = run_body(runtime, sftp_open_external(runtime, *state, id, notes, std::nullopt));
    ASSERT_TRUE(three);
    // The openings took first for the good one, first + 1 for the missing file, first + 2 for the
    // folder, and first + 3 here. A number is not given out again after a failure.
    EXPECT_TRUE(fs::exists(base / (pid + "-" + std::to_string(first + 3)) / "notes.txt"));

    // No file name: refused before a number is taken.
    for (const char* path : {"", "/home/u/"})
        EXPECT_EQ(outcome(run_body(runtime, sftp_open_external(runtime, *state, id, path, std::nullopt))),
                  "invalid: the path has no file name");
    // This call takes first + 4 itself, directly after the last opening, which shows that the two
    // paths without a file name used up none.
    EXPECT_EQ(external_next_number(), first + 4);

    // A name that is not a plain name here never leaves its folder.
    const std::string slashed = remote("a\\b").string();
    write_text_file(slashed, "x");
    own(slashed, 0644);
    EXPECT_EQ(outcome(run_body(runtime, sftp_open_external(runtime, *state, id, slashed, std::nullopt))),
              R"(invalid: "a\b" is not a valid file name)");

    // Discarding: only a direct child of the base.
    const std::string kept = (base / (pid + "-" + std::to_string(first + 3))).string();
    // In turn: the base itself, the base with a slash, something inside a working folder, the
    // base's parent, and a folder elsewhere. Discarding removes a whole tree, so a single wrong
    // acceptance here would take other files along.
    for (std::string dir : {base.string(), base.string() + "/", kept + "/x", base.string() + "/..",
                            std::string("/tmp/elsewhere")})
        EXPECT_EQ(outcome(run_body(runtime, external_discard(runtime, *state, dir))),
                  "invalid: not a working folder")
            << dir;
    EXPECT_TRUE(fs::exists(kept));
    // The doubled and final slashes do not matter: the path still names a direct child of the
    // base.
    EXPECT_EQ(outcome(run_body(runtime, external_discard(runtime, *state,
                                                         base.string() + "//" +
                                                             fs::path(kept).filename().string() + "/"))),
              "ok");
    EXPECT_FALSE(fs::exists(kept));
    // Discarding a folder that is already gone succeeds, so a caller may repeat it without
    // checking first.
    EXPECT_EQ(outcome(run_body(runtime, external_discard(runtime, *state, kept))), "ok");
}

// A copy sent back matches the server again, so a later start lets its
// folder go; a copy edited and never sent keeps its folder, named.
TEST_F(ExternalEditTest, OnlyACopyWithUnsentEditsOutlivesTheNextStart) {
    const std::string notes = remote("notes.txt").string();
    write_text_file(notes, "remote bytes\n");
    own(notes, 0644);
    own(remote_dir.path(), 0777);
    auto open = [&] {
        auto opened = run_body(runtime, sftp_open_external(runtime, *state, id, notes, std::nullopt));
        EXPECT_TRUE(opened) << error_of(opened.error());
        return opened ? json::parse_value(opened->text)->find("local")->as_string() : std::string();
    };
    // Two openings of the same file give two folders, so both copies can bear the name notes.txt
    // and be edited apart from each other.
    const fs::path sent = open(), unsent = open();
    ASSERT_FALSE(sent.empty() || unsent.empty());
    write_text_file(sent, "edited and sent\n");
    write_text_file(unsent, "edited, never sent\n");
    // The upload goes into the folder under the copy's own name, which makes it replace the
    // original. "edited and sent" with its line end is 16 bytes.
    EXPECT_EQ(
        outcome(run_body(runtime, sftp_upload(*state, id, sent.string(), remote_dir.path().string(), true, 1,
                                              shell::Channel(std::make_shared<Progress>(), 1), false))),
        summary(1, 16, 0));
    EXPECT_EQ(read_text_file(notes), "edited and sent\n");

    // Called directly in place of a restart. It removes the folders that hold nothing new and
    // returns an account of the ones it keeps.
    const auto kept = localfs::working_copies_clear(state->data_dir() / "opened");
    EXPECT_FALSE(fs::exists(sent.parent_path()));
    EXPECT_EQ(read_text_file(unsent), "edited, never sent\n");
    ASSERT_EQ(kept.size(), 1u);
    // The account has the form of an upload that did not happen: from the local copy to the file
    // on the server it was opened from, with the copy itself listed as what is left.
    EXPECT_EQ(kept[0].direction, "upload");
    EXPECT_EQ(kept[0].source, unsent.string());
    EXPECT_EQ(kept[0].target, notes);
    ASSERT_EQ(kept[0].left.size(), 1u);
    EXPECT_EQ(kept[0].left[0].what, "unsent");
    EXPECT_EQ(kept[0].left[0].path, unsent.string());
}

TEST_F(ExternalEditTest, ADesktopFileIsNeverHandedToTheSystemHandler) {
    const std::string launcher = remote("evil.Desktop").string();
    write_text_file(launcher, "[Desktop Entry]\nExec=touch /tmp/owned\n");
    own(launcher, 0755);
    // The ending is matched whatever its case, as the capital D in "evil.Desktop" shows.
    EXPECT_EQ(outcome(run_body(runtime, sftp_open_external(runtime, *state, id, launcher, std::nullopt))),
              "invalid: this file would run as a program; open it with a chosen application");
    // A chosen program may have it.
    auto chosen = run_body(runtime, sftp_open_external(runtime, *state, id, launcher, recorder.string()));
    ASSERT_TRUE(chosen) << error_of(chosen.error());
    auto local = json::parse_value(chosen->text)->find("local")->as_string();
    // A single line in the log, from the chosen program: the refused opening before it started
    // nothing.
    EXPECT_EQ(opened(1), local + "\n");
    // Opening the copy again from the local pane is refused the same way.
    EXPECT_EQ(outcome(run_body(runtime, local_open(runtime, *state, local, std::nullopt))),
              "invalid: this file would run as a program; open it with a chosen application");
}

// ---- names that are not UTF-8 ---------------------------------------------------

// The answer of a resolved call, parsed.
json::Value answer_of(const std::string& outcome) {
    EXPECT_TRUE(outcome.starts_with("resolve ")) << outcome;
    // "resolve " is eight characters. For any other outcome the failure is already recorded above,
    // and "null" is parsed so that the helper still returns a value.
    auto value = json::parse_value(outcome.starts_with("resolve ") ? outcome.substr(8) : "null");
    EXPECT_TRUE(value) << outcome;
    return value ? *value : json::Value();
}

// The row of an exact path in a listing: by `raw_path` where the row has one.
const json::Value* row_at(const json::Value& rows, const std::string& exact) {
    // Returns a pointer into `rows`, so the caller's value has to outlive it. The exact bytes are
    // put into their text form before comparing, as `raw_path` holds that form and `path` alone
    // cannot tell such names apart.
    for (const auto& row : rows.as_array()) {
        const json::Value* raw = row.find("raw_path");
        if ((raw ? raw->as_string() : row.find("path")->as_string()) == text::path_text(exact)) return &row;
    }
    ADD_FAILURE() << "no row for " << text::utf8_lossy(exact);
    return nullptr;
}

TEST_F(ExternalEditTest, ItemsWhoseNamesAreNotUtf8AreToldApartAndActedOn) {
    const std::string dir = remote("d").string();
    fs::create_directories(dir + "/s\xff");
    write_text_file(dir + "/a\xff", "ff");
    write_text_file(dir + "/a\xfe", "fe");
    // This name really contains U+FFFD, the character that replaces the invalid byte in the other
    // two. All three therefore display alike, and acting by the displayed path would hit this one.
    write_text_file(dir + "/a\uFFFD", "fffd");
    write_text_file(dir + "/s\xff/in", "in");
    fs::create_symlink("t\xff", dir + "/l");
    own_tree(remote("d"));
    const std::string ff = dir + "/a\xff", fe = dir + "/a\xfe", folder = dir + "/s\xff";

    // Three rows that read alike; the two that lost bytes carry them exactly.
    const json::Value rows = answer_of(
        command("sftp_list", R"({"id":)" + std::to_string(id) + R"(,"path":)" + json_string(dir) + "}"));
    ASSERT_TRUE(rows.is_array());
    EXPECT_EQ(rows.as_array().size(), 5u);
    for (const std::string& exact : {ff, fe}) {
        const json::Value* row = row_at(rows, exact);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->find("name")->as_string(), "a\uFFFD");
        EXPECT_EQ(row->find("path")->as_string(), dir + "/a\uFFFD");
    }
    const json::Value* plain = row_at(rows, dir + "/a\uFFFD");
    ASSERT_TRUE(plain);
    // The readable path is already exact here, so the row has no second one. The absence of
    // `raw_path` means that `path` can be used as it is.
    EXPECT_EQ(plain->find("raw_path"), nullptr);
    EXPECT_EQ(row_at(rows, folder)->find("kind")->as_string(), "dir");
    // A link's target from the server is made valid UTF-8 too.
    EXPECT_EQ(row_at(rows, dir + "/l")->find("target")->as_string(), "t\uFFFD");

    const std::string session = R"({"id":)" + std::to_string(id);
    // `session` opens the JSON object and the brace at the end closes it. The path goes in as
    // path_text writes it, the form in which the page gets it from a row and sends it back.
    auto with_path = [&](const std::string& path, std::string rest = "") {
        return session + R"(,"path":)" + json_string(text::path_text(path)) + rest + "}";
    };
    // Opened in the editor, and with a program of this computer.
    EXPECT_EQ(answer_of(command("sftp_read_text", with_path(ff))).find("content")->as_string(), "ff");
    const json::Value opened_copy = answer_of(command("sftp_open_external", with_path(fe, R"(,"app":null)")));
    // The local path of the copy carries the same invalid byte, so the answer holds its text form
    // and has to be turned back into bytes before the file can be found on disk.
    auto local = text::path_bytes(opened_copy.find("local")->as_string());
    ASSERT_TRUE(local);
    EXPECT_EQ(fs::path(*local).filename().string(), "a\xfe");
    EXPECT_EQ(read_text_file(*local), "fe");
    EXPECT_EQ(opened(1), *local + "\n");
    // The text from one answer goes unchanged into another command, which shows that the local
    // commands read the same form as the remote ones.
    EXPECT_EQ(answer_of(command("local_stamp",
                                R"({"path":)" + json_string(opened_copy.find("local")->as_string()) + "}"))
                  .find("size")
                  ->as_uint(),
              2u);

    // Resolved to the server's exact name, and listed from there.
    const std::string resolved = answer_of(command("sftp_resolve", with_path(folder))).as_string();
    EXPECT_EQ(resolved, text::path_text(folder));
    // `resolved` is already in the text form, so it is passed on directly; with_path would encode
    // it a second time.
    const json::Value inner =
        answer_of(command("sftp_list", session + R"(,"path":)" + json_string(resolved) + "}"));
    ASSERT_TRUE(row_at(inner, folder + "/in"));
    // A file is no folder; the message names it readably.
    EXPECT_EQ(command("sftp_resolve", with_path(ff)),
              R"(reject {"code":"invalid","detail":null,"message":"\")" + dir + "/a\uFFFD" +
                  R"(\" is not a directory"})");

    // Renamed, downloaded and removed: each touches its own item alone.
    EXPECT_EQ(command("sftp_rename", with_path(fe, R"(,"name":"b")")), "resolve " + json_string(dir + "/b"));
    EXPECT_EQ(read_text_file(dir + "/b"), "fe");
    EXPECT_FALSE(fs::exists(fe));
    const fs::path down = data_dir.path() / "down";
    fs::create_directories(down);
    EXPECT_EQ(command("sftp_download", session + R"(,"remote":)" + json_string(text::path_text(ff)) +
                                           R"(,"localDir":)" + json_string(down.string()) +
                                           R"(,"overwrite":false,"transfer":1,"progress":"__CHANNEL__:1"})"),
              R"(resolve {"files":1,"bytes":2,"skipped":0})");
    EXPECT_EQ(read_text_file(down / "a\xff"), "ff");
    EXPECT_EQ(command("sftp_remove", with_path(ff)), "resolve null");
    EXPECT_FALSE(fs::exists(ff));
    // The lookalike is still there after its two neighbours were renamed and removed.
    EXPECT_EQ(read_text_file(dir + "/a\uFFFD"), "fffd");

    // A NUL that starts no escape is no path.
    auto bad = command("sftp_remove", session + R"(,"path":"\u0000zz"})");
    // Refused while the arguments are read, so the command itself does not run. Only the start of
    // the message is compared, up to where the reason for the invalid value begins.
    EXPECT_TRUE(bad.starts_with(R"(reject "invalid args `path` for command `sftp_remove`: invalid value)"))
        << bad;
}

TEST_F(RemoteFilesTest, AServerStatusTextThatIsNotUtf8ReachesThePageReadable) {
    const std::string file = remote("f").string();
    write_text_file(file, "x");
    own(file, 0644);
    // The script line holds the raw byte 0xFF, which is not valid UTF-8 anywhere. Status 4 is the
    // one whose text reaches the user, so this is where a server's bytes could make the answer
    // invalid JSON.
    script("status stat * 4 no \xff way");
    EXPECT_EQ(outcome(run_body(runtime, sftp_version(*state, id, file))),
              "sftp: file transfer error: no \uFFFD way");
}

// The editor's save whose sftp-server dies while the temporary fills: the
// temporary stays on the server, and the next start names it.
TEST_F(RemoteFilesTest, ASaveCutShortByTheServerIsNamedAtTheNextStart) {
    // Slowing the writes leaves time to catch the save between its first byte and its end.
    script("delay write * 20\n");
    const fs::path target = remote("doc.txt");
    write_text_file(target, "the old text");
    own(target, 0644);
    // Counts a temporary only once it holds bytes. An empty one would let the kill come before the
    // save had begun to fill it, which is not the case wanted here.
    auto hidden = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(remote_dir.path()))
            if (entry.path().filename().string().starts_with(".kelvo-") && entry.file_size(ec) > 0)
                out.push_back(entry.path().filename());
        return out;
    };
    std::optional<kelvo::testing::KillWhen> killer;
    // Watches beside the save and ends the sftp-server below the test's sshd as soon as the
    // condition holds. It must be set up before the save, which blocks this thread until it is
    // over.
    killer.emplace(sshd().pid(), std::vector<std::string>{"sftp-server"}, [&] { return !hidden().empty(); });
    auto saved = run_body(runtime, sftp_write_text(*state, id, target.string(), std::string(8u << 20, 'n'),
                                                   false, std::nullopt));
    ASSERT_TRUE(killer->fired()) << "no bytes of the save were seen on the server in 30 s";
    killer.reset();
    ASSERT_FALSE(saved) << "the save went through before the kill";
    // The bytes went to the temporary and not to the target, so a save that breaks off leaves the
    // old text whole.
    EXPECT_EQ(read_text_file(target), "the old text");
    const auto left = hidden();
    ASSERT_EQ(left.size(), 1u);

    // The driver holds a plain pointer to the state, so it has to let go before the state is
    // destroyed.
    driver.state_set(nullptr);
    state.reset();
    // A new state on the same data folder plays the next start: whatever it knows about the broken
    // save it must have read from disk.
    state::AppState next(data_dir.path() / "data", platform());
    const auto named = next.transfers_interrupted_take();
    ASSERT_EQ(named.size(), 1u) << "the save was not named at the next start";
    EXPECT_EQ(named[0].target, target.string());
    ASSERT_EQ(named[0].left.size(), 1u);
    // The temporary cannot be removed from here without a connection, so it is reported with its
    // full path on the server, for the user to find it.
    EXPECT_EQ(named[0].left[0].on, "server");
    EXPECT_EQ(named[0].left[0].what, "temporary");
    EXPECT_EQ(named[0].left[0].path, (remote_dir.path() / left[0]).string());
}

}  // namespace
}  // namespace kelvo::app::files
