// Local rows, stamps, resolving and changes, on real files in a fresh folder.

#include "core/localfs/localfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/files/unique_fd.h"
#include "tests/small_tmpfs.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"
#include "tests/unprivileged.h"

namespace kelvo::localfs {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;
using payload::EntryKind;

// Sets HOME for one test and puts the old value back.
struct HomeAs {
    // Empty when HOME was unset, which the destructor must tell apart from HOME set to an empty
    // text.
    std::optional<std::string> old;
    explicit HomeAs(const std::string& home) {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* was = std::getenv("HOME")) old = was;
        ::setenv("HOME", home.c_str(), 1);
    }
    // Runs on an early return from a failed ASSERT as well, so later tests see the old HOME.
    ~HomeAs() {
        if (old)
            ::setenv("HOME", old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
};

// These functions work on text alone, so none of the paths has to exist.
TEST(LocalNames, RowNamesAndParentsFollowThePathRules) {
    struct Case {
        const char* path;
        const char* name;
        std::optional<std::string> parent;
    };
    // "//a//b//" splits into "a" and "b", hence the parent "/a". For "/a/.." the name is the whole
    // text, as ".." names no entry, yet the parent still just drops the last part.
    for (const Case& c : {Case{"/", "/", std::nullopt}, Case{"", "", std::nullopt}, Case{"/tmp/", "tmp", "/"},
                          Case{"/tmp/.", "tmp", "/"}, Case{"/a/b", "b", "/a"}, Case{"/a/..", "/a/..", "/a"},
                          Case{"a", "a", ""}, Case{"//a//b//", "b", "/a"}}) {
        EXPECT_EQ(local_entry_name(c.path), c.name) << c.path;
        EXPECT_EQ(local_parent(c.path), c.parent) << c.path;
    }
    EXPECT_EQ(local_join("/", "x"), "/x");
    EXPECT_EQ(local_join("/a/", "x"), "/a/x");
    EXPECT_EQ(local_join("/a", "x"), "/a/x");
    EXPECT_EQ(local_join("", "x"), "x");
    EXPECT_TRUE(local_is_child_of("/d/opened/1-1", "/d/opened"));
    // Doubled and final separators split into the same parts as the line above.
    EXPECT_TRUE(local_is_child_of("/d//opened/1-1/", "/d/opened/"));
    // Neither the folder itself, nor a path ending in "..", nor an entry two levels down is a
    // child: "/d/opened/a/b" has the parent "/d/opened/a".
    EXPECT_FALSE(local_is_child_of("/d/opened", "/d/opened"));
    EXPECT_FALSE(local_is_child_of("/d/opened/..", "/d/opened"));
    EXPECT_FALSE(local_is_child_of("/d/opened/a/b", "/d/opened"));
}

// One folder holds an entry of each kind, listed once; the checks then pick rows by name. The odd
// names and times test what a row does with values it cannot carry.
TEST(LocalRows, EveryKindOfItem) {
    kelvo::testing::TempDir dir;
    write_text_file(dir / "f.txt", "hello");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "to_sub");
    // The target does not exist, so lstat finds the link while stat finds nothing; the row, stamp
    // and is_dir checks below depend on that.
    fs::create_symlink("missing", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    {
        // bind creates the socket's entry in the folder, and the entry stays after the descriptor
        // closes at the end of this block.
        const files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "sock").c_str());
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // The byte 0xFF never occurs in UTF-8, so the row's name shows U+FFFD instead, and the lookup
    // below uses its bytes EF BF BD.
    write_text_file(dir / "bad\xff", "x");
    write_text_file(dir / "old", "x");
    // 3653 days of 86,400 seconds before 1970. A row has no modified time for it, while a stamp
    // reads it as 0.
    timeval old[2] = {{-315619200, 0}, {-315619200, 0}};  // 1960
    ASSERT_EQ(::utimes((dir / "old").c_str(), old), 0);

    auto rows = localfs_list(dir.path().string());
    ASSERT_TRUE(rows);
    // readdir promises no order, so rows are found by name. A missing one is recorded as a failure
    // and an empty row is returned, letting the other checks run.
    auto row = [&](std::string_view name) {
        for (const auto& r : *rows)
            if (r.name == name) return r;
        ADD_FAILURE() << "no row " << name;
        return payload::FileEntry{};
    };
    struct Case {
        const char* name;
        EntryKind kind;
        bool is_dir;
    };
    for (const Case& c :
         {Case{"f.txt", EntryKind::File, false}, Case{"sub", EntryKind::Dir, true},
          Case{"to_sub", EntryKind::Symlink, true}, Case{"dangling", EntryKind::Symlink, false},
          Case{"fifo", EntryKind::Other, false}, Case{"sock", EntryKind::Other, false}}) {
        auto r = row(c.name);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.is_dir, c.is_dir) << c.name;
        EXPECT_EQ(r.path, (dir / c.name).string()) << c.name;
        // The local row builder does not fill in permissions.
        EXPECT_FALSE(r.permissions) << c.name;
    }
    // The target is the text stored in the link, not a resolved path.
    EXPECT_EQ(row("dangling").target, "missing");
    EXPECT_EQ(row("f.txt").size, 5u);
    EXPECT_TRUE(row("f.txt").modified);
    EXPECT_FALSE(row("old").modified);
    EXPECT_EQ(row("bad\xEF\xBF\xBD").kind, EntryKind::File);

    auto stamp = localfs_stamp((dir / "old").string());
    // Two layers are checked: the call worked, and something was there. Only then may the stamp be
    // read.
    ASSERT_TRUE(stamp && *stamp);
    EXPECT_EQ((*stamp)->modified_ms, 0u);
    // A dangling link and a name never made give the same answer: success, with no stamp.
    for (const char* none : {"dangling", "nothing"}) {
        auto gone = localfs_stamp((dir / none).string());
        ASSERT_TRUE(gone) << none;
        EXPECT_FALSE(*gone) << none;
    }

    // The missing path is skipped, so "/" moves up to index 1; having no last part, it shows its
    // whole text as the name.
    auto entries = localfs_entries({(dir / "f.txt").string(), (dir / "nothing").string(), "/"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "/");

    EXPECT_EQ(localfs_list((dir / "nothing").string()).error().kind(), ErrorKind::NoSuchFile);
    // opendir on a file fails with ENOTDIR, which has no kind of its own and so becomes Io.
    EXPECT_EQ(localfs_list((dir / "f.txt").string()).error().kind(), ErrorKind::Io);
}

// The expected texts are the paths as built here while the results are canonical, so the temporary
// folder's own path must hold no links.
TEST(LocalResolve, HomeFormsAndFailures) {
    kelvo::testing::TempDir dir;
    fs::create_directories(dir / "home" / "sub");
    write_text_file(dir / "file", "x");
    HomeAs home((dir / "home").string());
    EXPECT_EQ(localfs_resolve("~"), (dir / "home").string());
    EXPECT_EQ(localfs_resolve("~/sub"), (dir / "home" / "sub").string());
    // Only "~" and "~/": the backslash form is a relative name here.
    EXPECT_EQ(localfs_resolve("~\\sub").error().kind(), ErrorKind::NoSuchFile);
    // The file resolves well, and it is the folder check after it that refuses, quoting the
    // canonical path.
    EXPECT_EQ(localfs_resolve((dir / "file").string()),
              std::unexpected(Error::invalid("\"" + (dir / "file").string() + "\" is not a directory")));
    EXPECT_EQ(localfs_resolve((dir / "none").string()).error().kind(), ErrorKind::NoSuchFile);
    // Here ".." is resolved on the disk, unlike in the text functions, which keep it as a part.
    EXPECT_EQ(localfs_resolve((dir / "home" / "sub" / "..").string()), (dir / "home").string());
}

TEST(LocalChanges, MkdirAndRenameRefuseAndReport) {
    kelvo::testing::TempDir dir;
    write_text_file(dir / "a.txt", "a");
    fs::create_symlink("nowhere", dir / "dangling");
    const std::string d = dir.path().string();
    // The last name gets an explicit length of 3. Built from the literal alone it would end at the
    // null byte and become the valid name "a".
    for (std::string name :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("a\0b", 3)}) {
        const Error refused = Error::invalid("\"" + name + "\" is not a valid file name");
        EXPECT_EQ(localfs_mkdir(d, name), std::unexpected(refused));
        // The name is judged before the path.
        EXPECT_EQ(localfs_rename("/", name), std::unexpected(refused));
    }
    // A leading dot is allowed. The folder made here is also one of the taken names in the loop
    // below.
    EXPECT_EQ(localfs_mkdir(d, ".config"), d + "/.config");
    // A file, a folder and a dangling link all count as taken, since the look does not follow
    // links.
    for (const char* taken : {"a.txt", ".config", "dangling"})
        EXPECT_EQ(localfs_mkdir(d, taken), std::unexpected(Error::already_exists(taken)));
    // Only the last level is ever made: a missing parent is an error and stays missing.
    EXPECT_EQ(localfs_mkdir(d + "/missing", "x").error().kind(), ErrorKind::NoSuchFile);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // Neither path has a parent to join the new name to.
    for (const char* path : {"", "/"})
        EXPECT_EQ(localfs_rename(path, "x"), std::unexpected(Error::invalid("this item cannot be renamed")));
    // The new name equals the old one, so the call returns before reaching the disk, although no
    // such file exists. With another name, as in the last rename below, the kernel reports it
    // missing.
    EXPECT_EQ(localfs_rename(d + "/gone", "gone"), d + "/gone");
    // Even a link that leads nowhere blocks the new name, and a.txt stays for the next rename.
    EXPECT_EQ(localfs_rename(d + "/a.txt", "dangling"), std::unexpected(Error::already_exists("dangling")));
    EXPECT_EQ(localfs_rename(d + "/a.txt", "b c.txt"), d + "/b c.txt");
    EXPECT_TRUE(fs::exists(dir / "b c.txt"));
    EXPECT_EQ(localfs_rename(d + "/gone", "free").error().kind(), ErrorKind::NoSuchFile);

    ASSERT_TRUE(localfs_write_text(d + "/t.txt", "a\nb"));
    EXPECT_EQ(kelvo::testing::read_text_file(dir / "t.txt"), "a\nb");
    // The missing folder is Io here but NoSuchFile for mkdir, because errors of the replace call
    // are passed on without localfs_error_of.
    EXPECT_EQ(localfs_write_text(d + "/missing/t.txt", "x").error().kind(), ErrorKind::Io);
}

// The editor's save leaves the file old or new, never cut, keeps its mode
// and owner, and writes only what this account could write in place.
TEST(LocalfsWriteText, ASaveReplacesTheFileWholeOrLeavesItAsItWas) {
    using kelvo::testing::nobody_id;
    constexpr unsigned root = 0;
    // The new text is 256 KiB, four times the small disk, so it cannot fit there; the short old
    // text does.
    const std::string old = "the old text", fresh(256 * 1024, 'n');
    struct Case {
        const char* name;
        bool small_disk;   // a 64 KiB disk, which the new text overfills
        mode_t file_mode;  // 0: no file there yet
        unsigned file_uid, file_gid, dir_uid;
        bool nobody;  // saved by the account nobody, else by root
        int error;    // the Io failure's system error, 0 when saved
        mode_t mode_after;
        unsigned uid_after;
    };
    // Group rights decide several cases: a root file of mode 0664 with nobody's group may be
    // written by nobody, one of mode 0644 may not. Whoever saves, the owner and mode of an
    // existing file are expected to stay.
    const Case cases[] = {
        {"over a file of mode 0640", false, 0640, root, root, root, false, 0, 0640, root},
        {"a new file", false, 0, root, root, root, false, 0, 0644, root},
        {"disk full", true, 0644, root, root, root, false, ENOSPC, 0644, root},
        {"a read-only file", false, 0444, nobody_id, nobody_id, nobody_id, true, EACCES, 0444, nobody_id},
        {"another account's file in a folder nobody owns", false, 0644, root, root, nobody_id, true, EACCES,
         0644, root},
        {"a group-writable file in a folder nobody may not write", false, 0664, root, nobody_id, root, true,
         0, 0664, root},
        {"another account's group-writable file in nobody's folder", false, 0664, root, nobody_id, nobody_id,
         true, 0, 0664, root},
        // Written in place, as the folder takes no temporary: the room is
        // taken before the old bytes are touched.
        {"disk full, a file nobody may write in a folder nobody may not", true, 0666, root, root, root, true,
         ENOSPC, 0666, root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelvo::testing::TempDir temp;
        std::optional<kelvo::testing::SmallTmpfs> disk;
        if (c.small_disk) {
            disk.emplace(64);
            ASSERT_EQ(disk->error(), "");
        }
        // A subfolder is used so that its owner can vary by case, while its parent at 0755 lets
        // the account nobody pass through.
        const fs::path dir = (disk ? disk->path() : temp.path()) / "folder";
        ::chmod(dir.parent_path().c_str(), 0755);
        fs::create_directory(dir);
        // Giving files and folders to other accounts takes root's rights, so the test has to start
        // with them.
        ASSERT_EQ(::chown(dir.c_str(), c.dir_uid, c.dir_uid), 0);
        const fs::path file = dir / "notes.txt";
        if (c.file_mode != 0) {
            write_text_file(file, old);
            ASSERT_EQ(::chown(file.c_str(), c.file_uid, c.file_gid), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
        }
        // Fixed so that the 0644 expected of a new file does not depend on the umask the test was
        // started with; it is put back right after the save.
        const mode_t umask_was = ::umask(022);
        auto save = [&] {
            auto saved = localfs_write_text(file.string(), fresh);
            if (saved) return 0;
            // 0 means saved, an Io failure gives its system error, and 200 stands for any other
            // kind. No case expects 200, so the EACCES cases also require the kind to be Io.
            return saved.error().kind() == ErrorKind::Io ? saved.error().os_code() : 200;
        };
        const int result = c.nobody ? kelvo::testing::as_nobody(save) : save();
        ::umask(umask_was);
        EXPECT_EQ(result, c.error) << std::strerror(result);
        const std::string now = read_text_file(file);
        // A mismatch is reported as a short text with the size, not as 256 KiB of content.
        const std::string seen = now == fresh ? "the new text, whole"
                                 : now == old ? "the old text"
                                              : std::to_string(now.size()) + " bytes, cut";
        EXPECT_EQ(seen, c.error == 0 ? "the new text, whole" : "the old text");
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode_after);
        EXPECT_EQ(info.st_uid, c.uid_after);
        // The folder must hold the one file and nothing else, so a temporary left by a finished or
        // a failed save shows up here.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
    }

    // A link: the file it names takes the new text, the link stays.
    kelvo::testing::TempDir temp;
    write_text_file(temp / "real.txt", old);
    // The relative target is looked up from the link's own folder. The link belongs to the account
    // running the test, so no question about it is expected.
    fs::create_symlink("real.txt", temp / "link.txt");
    ASSERT_TRUE(localfs_write_text((temp / "link.txt").string(), fresh));
    EXPECT_TRUE(fs::is_symlink(temp / "link.txt"));
    // EXPECT_TRUE on the comparison keeps a failure from printing both long texts.
    EXPECT_TRUE(read_text_file(temp / "real.txt") == fresh);
}

TEST(LocalfsWriteText, WhatAnotherAccountPutAtTheNameIsNeverWrittenThrough) {
    using kelvo::testing::nobody_id;
    const std::string mine = "the user's own file", fresh = "the copy";
    kelvo::testing::TempDir temp;
    const fs::path dir = temp.path();
    write_text_file(dir / "bashrc", mine);

    // A link another account planted at the chosen name: asked first, and
    // once the user agrees, the name itself takes the copy.
    const fs::path planted = dir / "copy.txt";
    fs::create_symlink(dir / "bashrc", planted);
    // lchown changes the link itself; chown would follow it and give away bashrc instead.
    ASSERT_EQ(::lchown(planted.c_str(), nobody_id, nobody_id), 0);
    auto asked = localfs_write_text(planted.string(), fresh);
    ASSERT_FALSE(asked);
    // Conflict is the question to the user: nothing has been written yet, neither at the name nor
    // in the file the link leads to.
    EXPECT_EQ(asked.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(read_text_file(dir / "bashrc"), mine);
    // The third argument is the user's consent. The link is replaced by a regular file holding the
    // copy, and bashrc keeps its text.
    ASSERT_TRUE(localfs_write_text(planted.string(), fresh, true));
    EXPECT_FALSE(fs::is_symlink(planted));
    EXPECT_EQ(read_text_file(planted), fresh);
    EXPECT_EQ(read_text_file(dir / "bashrc"), mine);

    // Another account's FIFO at the name: refused at once. A reader is held
    // open so that a save which writes into it ends rather than waits.
    const fs::path fifo = dir / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), nobody_id, nobody_id), 0);
    // O_NONBLOCK lets the reading end open at once; without it, open would wait for a writer.
    files::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    // Consent covers a link only, so the FIFO is refused with and without it, and must still be a
    // FIFO afterwards.
    for (const bool name_itself : {false, true}) {
        auto refused = localfs_write_text(fifo.string(), fresh, name_itself);
        ASSERT_FALSE(refused) << name_itself;
        EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(refused.error().text(), "\"" + fifo.string() + "\" is not a regular file");
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    }
    char got = 0;
    // An empty FIFO without a writer reads as 0, and one with a writer still open gives -1. A
    // result of 1 means that a byte of the copy got through.
    EXPECT_LE(::read(reader.get(), &got, 1), 0) << "the save wrote into the FIFO";
}

}  // namespace
}  // namespace kelvo::localfs
