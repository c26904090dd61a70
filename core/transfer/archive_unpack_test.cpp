/*
 * Runs `archive_unpack` on real tar output and on hand-built streams, and checks
 * `archive_entry_path` and `local_merge_move` directly. The `Unpack` tests feed a stream through
 * `unpack`, which sends it in pieces from a second thread, then compare the resulting tree, the
 * counts and the surroundings of the temporary folder. Streams that ordinary writers do not
 * produce are put together from `header`, `entry`, `pax` and `long_name`, closed by `end_blocks`.
 * The merge tests build two folders and compare what each holds afterwards; the last one changes
 * owners, so it needs to run as root.
 */
#include "core/transfer/archive_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "core/transfer/archive_pack.h"
#include "tests/file_trees.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"
#include "tests/unprivileged.h"

namespace kelvo::transfer {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::make_awkward_tree;
using kelvo::testing::tree_of;
using kelvo::testing::write_text_file;

// A command's standard output as bytes (a tar stream holds NULs) and status.
struct Output {
    std::string text;
    // Stays -1 when the command could not be started; otherwise it is what `pclose` returns, a
    // wait status that is 0 only for a normal exit with code 0.
    int status = -1;
};
Output command_output(const std::string& command) {
    Output out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    // The byte count from `fread` goes to `append`, as a NUL in the data would end a plain C
    // string early.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
    out.status = ::pclose(pipe);
    return out;
}

// Quotes for the shell, but only for paths without a single quote in them, which would end the
// quoting.
std::string q(const fs::path& path) {
    return "'" + path.string() + "'";
}

struct Unpacked {
    Result<sftp::FetchSummary> result;
    std::uint64_t counted = 0;
};

// The stream handed over in chunks of `piece` bytes from another thread, as
// the channel side does; `tail` comes in a chunk of its own afterwards.
Unpacked unpack(const std::string& stream, const fs::path& tmp, std::size_t piece = 5000,
                std::string tail = {}) {
    // The channel is bounded, and a send waits while it is full, so feeding and unpacking on one
    // thread could block forever on a longer stream.
    auto [sender, receiver] = chunk_channel(4);
    // The sender is moved into the thread's own closure. When the function returns the closure is
    // destroyed, and that lets go of the sender and ends the stream for the reader.
    std::thread feeder([&stream, &tail, piece, sender = std::move(sender)] {
        // A refused send means the unpacker has let its reader go after a failure, so the feeder
        // gives up and the join below cannot hang.
        for (std::size_t at = 0; at < stream.size(); at += piece)
            if (!sender.send(stream.substr(at, piece))) return;
        if (!tail.empty()) (void)sender.send(tail);
    });
    std::atomic<std::uint64_t> counter{0};
    Unpacked out{archive_unpack(ChannelReader(std::move(receiver)), tmp, counter), 0};
    feeder.join();
    out.counted = counter.load();
    return out;
}

// `tree_of` describes a symbolic link by a text starting with "link ". The unpacker makes no
// links, so they are taken out of the expected tree.
std::map<std::string, std::string> without_links(std::map<std::string, std::string> tree) {
    std::erase_if(tree, [](const auto& entry) { return entry.second.starts_with("link "); });
    return tree;
}

class Unpack : public ::testing::Test {
  protected:
    // The temporary folder sits alone in a sentinel folder, so anything
    // written outside it shows.
    void SetUp() override { fs::create_directory(tmp); }
    void expect_nothing_outside() {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(sentinel.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"tmp"});
    }
    // Must stay above `tmp`, whose initializer uses its path: members are initialized in the order
    // they are declared.
    kelvo::testing::TempDir sentinel{"kelvo-unpack"};
    fs::path tmp = sentinel.path() / "tmp";
    // A folder apart from the sentinel, so that the source tree is not taken for something written
    // outside `tmp`.
    kelvo::testing::TempDir source{"kelvo-unpack-source"};
};

TEST_F(Unpack, StreamsOfEveryTarOnThisMachineUnpackAlike) {
    // The 200,000 bytes are more than three times the unpacker's 65,536-byte buffer, so such
    // content needs several rounds of its read loop.
    const fs::path top = source.path() / "top";
    make_awkward_tree(top, std::string(200'000, 'z'));
    fs::create_hard_link(top / "big", top / "hard");
    // A sparse file: a hole, then data, then a hole to its end.
    ASSERT_EQ(command_output("dd if=/dev/zero of=" + q(top / "sparse") +
                             " bs=1 count=0 seek=1M 2>/dev/null && printf x | dd of=" + q(top / "sparse") +
                             " bs=1 seek=4096 conv=notrunc 2>/dev/null")
                  .status,
              0);
    // The file is 1,048,576 bytes long with its one data byte at offset 4096, so a hole runs from
    // 4097 to the end. That is the case in which the unpacker may have to lengthen a file after
    // its last data.
    ASSERT_EQ(::truncate((top / "sparse").c_str(), 1 << 20), 0);
    // Taken from the source once, so every writer's stream is measured against the same tree,
    // whatever format it uses.
    auto expected = without_links(tree_of(top));

    const std::vector<std::string> writers = {
        "tar --format=gnu -C " + q(top) + " -cf - .", "tar --format=gnu --sparse -C " + q(top) + " -cf - .",
        "tar --format=pax -C " + q(top) + " -cf - .", "bsdtar -C " + q(top) + " -cf - .",
        "busybox tar -C " + q(top) + " -cf - .",
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer);
        const auto made = command_output(writer);
        // Only the commands beginning with "b", bsdtar and busybox, may fail; the three plain tar
        // commands have to work, or the assertion below stops the test.
        if (made.status != 0 && writer.starts_with("b")) continue;  // tool missing here
        ASSERT_EQ(made.status, 0);
        // Each writer gets an empty folder, so files left by the one before cannot hide an entry
        // that was not unpacked.
        fs::remove_all(tmp);
        fs::create_directory(tmp);
        auto got = unpack(made.text, tmp);
        ASSERT_TRUE(got.result) << error_message(got.result.error());
        EXPECT_EQ(tree_of(tmp), expected);
        // Eight files (the hard link a copy), the symbolic link passed over.
        EXPECT_EQ(got.result->files, 9u);
        EXPECT_EQ(got.result->skipped, 1u);
        EXPECT_EQ(got.result->bytes, got.counted);
        expect_nothing_outside();
    }
}

// Headers of our own making, for streams no honest tar writes.
std::string header(std::string_view name, char type, std::uint64_t size = 0, std::string_view link = {}) {
    TarHeader h =
        tar_header(name.substr(0, std::min<std::size_t>(name.size(), 100)), type, file_mode, size, 0);
    std::copy_n(link.data(), std::min<std::size_t>(link.size(), 100), h.data() + 157);
    // The tar format sums the header with the eight checksum bytes taken as spaces, so they are
    // blanked before the loop and overwritten with the result after it.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h.data() + 148, 8, "%07o", sum);
    return std::string(h.data(), h.size());
}
// Rounds up to whole 512-byte blocks: 4 bytes become 512, 512 stay 512, and no data stays empty,
// since (0 + 511) / 512 is 0.
std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}
std::string entry(std::string_view name, char type, std::string data = {}, std::string_view link = {}) {
    // The size is read here, before the next statement moves the data away. It is the unpadded
    // length, which tells the reader where the content ends within its last block.
    std::string out = header(name, type, data.size(), link);
    return out + padded(std::move(data));
}
// The 'x' entry carries attributes for the entry after it, and its path replaces the name in that
// entry's own header. The number that opens a record counts the whole record, itself and the
// newline included: "13 path=../x\n" is 3 + 5 + 4 + 1 bytes.
std::string pax(std::string_view record, std::string_view name, char type, std::string data = {}) {
    return entry("PaxHeader", 'x', std::string(record)) + entry(name, type, std::move(data));
}
// GNU tar's form for long names: an 'L' entry holds the full name with a closing NUL, and the next
// header has just its first 100 bytes.
std::string long_name(std::string_view name, char type) {
    return entry("././@LongLink", 'L', std::string(name) + '\0') + entry(name, type);
}
// Two blocks of 512 zero bytes, which end a tar archive.
const std::string end_blocks(1024, '\0');

TEST_F(Unpack, NamesOutsideTheFolderStopItBeforeAnythingIsWritten) {
    // 128 characters, of which the first 100 are all "c": the shortened name in the header looks
    // harmless, and the ".." parts stand in the long name alone.
    const std::string dots = std::string(120, 'c') + "/../../x";
    // Each pair holds a stream and the name the error must quote. In the last one the entry's own
    // name is fine and its hard link's target is refused, after "ok" has been unpacked.
    const std::pair<std::string, std::string> cases[] = {
        {entry("../x", '0', "x"), "../x"},
        {entry("/etc/x", '0', "x"), "/etc/x"},
        {entry("a/../../b", '0', "b"), "a/../../b"},
        {pax("13 path=../x\n", "innocent", '0', "x"), "../x"},
        {long_name(dots, '0'), dots},
        {entry("ok", '0', "ok") + entry("h", '1', {}, "../../etc/passwd"), "../../etc/passwd"},
    };
    for (const auto& [stream, name] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(tmp);
        fs::create_directory(tmp);
        auto got = unpack(stream + end_blocks, tmp);
        ASSERT_FALSE(got.result);
        // The kind sets a refused name apart from a damaged stream, which is reported as "io".
        EXPECT_EQ(error_code(got.result.error().kind()), std::string("invalid"));
        EXPECT_EQ(error_message(got.result.error()), "the archive names a path outside it: " + name);
        expect_nothing_outside();
        // A bad name must stop the unpacking, not be trimmed to its last part and written inside
        // the folder.
        EXPECT_FALSE(fs::exists(tmp / "x") || fs::exists(tmp / "b"));
    }
}

TEST_F(Unpack, LinksDevicesAndPipesAreNeverMade) {
    const fs::path out = sentinel.path() / "out";
    // The link "d" is passed over, so the "d/x" after it has to create a plain folder "d" instead
    // of writing through to `out`.
    const std::string stream = entry("d", '2', {}, out.string()) + entry("d/x", '0', "inside") +
                               entry("fifo", '6') + entry("chr", '3') + entry("blk", '4') +
                               entry("h", '1', {}, "nowhere") + entry("./", '5') + end_blocks;
    auto got = unpack(stream, tmp);
    ASSERT_TRUE(got.result) << error_message(got.result.error());
    EXPECT_EQ(tree_of(tmp), (std::map<std::string, std::string>{{"d", "folder"}, {"d/x", "file inside"}}));
    EXPECT_EQ(got.result->files, 1u);
    // The symbolic link, the FIFO, the two devices and the hard link to a file the archive does
    // not hold make five; "./" is the top folder and counts as nothing.
    EXPECT_EQ(got.result->skipped, 5u);
    expect_nothing_outside();
}

// The temporary folder lies beside the target, in a folder others may write
// to: a link standing for it, or for a folder in it, is never written through.
TEST_F(Unpack, ALinkForTheFolderOrInItIsNeverWrittenThrough) {
    const fs::path out = sentinel.path() / "out";
    // The change is a function because it must be made after the loop has set up fresh folders.
    // The first case is refused when `tmp` is opened, the second when the entry's folder "d" is
    // entered.
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"the folder itself a link",
         [&] {
             fs::remove_all(tmp);
             fs::create_directory_symlink(out, tmp);
         }},
        {"a link in the folder", [&] { fs::create_directory_symlink(out, tmp / "d"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves `tmp` as a link; `remove_all` deletes the link itself and does not
        // follow it into `out`.
        fs::remove_all(tmp);
        fs::remove_all(out);
        fs::create_directory(tmp);
        fs::create_directory(out);
        c.plant();
        auto got = unpack(entry("d/x", '0', "inside") + end_blocks, tmp);
        EXPECT_FALSE(got.result);
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST_F(Unpack, DamagedStreamsAreIoErrors) {
    std::string bad_sum = entry("f", '0', "data");
    // 512 bytes add up to at most 130,560, which is six octal digits, so the first of the seven is
    // always 0 and a 7 there makes the sum wrong whatever the header holds.
    bad_sum[148] = '7';
    // One 512-byte header and 3,000 bytes of data. A cut at 1200 therefore leaves 688 bytes of the
    // data, and a cut at 300 falls within the header.
    const std::string whole = entry("f", '0', std::string(3000, 'x')) + end_blocks;
    const std::pair<std::string, std::string> cases[] = {
        {bad_sum + end_blocks, "bad checksum"},
        {whole.substr(0, 1200), "cut inside the data"},
        {whole.substr(0, 300), "cut inside a header"},
        {std::string(2000, 'g'), "garbage"},
    };
    for (const auto& [stream, what] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(tmp);
        fs::create_directory(tmp);
        auto got = unpack(stream, tmp);
        ASSERT_FALSE(got.result);
        EXPECT_EQ(error_code(got.result.error().kind()), std::string("io"))
            << error_message(got.result.error());
        // `tmp` itself may hold part of a file, as the file is created before its data is read;
        // what must hold here is that nothing lies beside it.
        expect_nothing_outside();
    }
}

TEST_F(Unpack, WhatFollowsTheEndIsReadToTheStreamsEnd) {
    // "./" first, as tar -cf - . writes it; a file twice keeps the second.
    const std::string stream =
        entry("./", '5') + entry("./a/b", '0', "one") + entry("./a/b", '0', "two") + std::string(512, '\0');
    // Pieces of 512 bytes put each header and data block in a chunk of its own. The second end
    // block arrives only with the tail, followed by 9,216 bytes of padding.
    auto got = unpack(stream, tmp, 512, std::string(512 + 9216, '\0'));
    ASSERT_TRUE(got.result) << error_message(got.result.error());
    EXPECT_EQ(tree_of(tmp), (std::map<std::string, std::string>{{"a", "folder"}, {"a/b", "file two"}}));
    // Both copies of "a/b" count, as files and as bytes (3 + 3), although just the second is left
    // on disk.
    EXPECT_EQ(got.result->files, 2u);
    EXPECT_EQ(got.result->bytes, 6u);
    // An empty folder's stream.
    fs::remove_all(tmp);
    fs::create_directory(tmp);
    // The stream has nothing but the entry for the top folder, which exists already, so all three
    // counts stay at 0.
    got = unpack(entry("./", '5') + end_blocks, tmp);
    ASSERT_TRUE(got.result);
    EXPECT_EQ(got.result->files + got.result->bytes + got.result->skipped, 0u);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(ArchiveEntryPath, OnlyPlainComponentsPass) {
    // An empty string and nullopt are different answers: "." and "./" name the folder itself and
    // are accepted, while a root or any ".." is refused. A backslash is an ordinary character in a
    // name here.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"./docs/a.txt", "docs/a.txt"},
        {".", ""},
        {"./", ""},
        {"a//b/./c", "a/b/c"},
        {"a\\b", "a\\b"},
        {"/etc/passwd", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../b", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const auto& [name, path] : cases) {
        auto got = archive_entry_path(name);
        if (path)
            EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, path) << name;
        else
            EXPECT_FALSE(got) << name;
    }
}

TEST(LocalMergeMove, FoldersMergeFilesReplaceAndAFileNeverReplacesAFolder) {
    kelvo::testing::TempDir dir{"kelvo-merge"};
    // Each name covers one case: "same" is replaced, "kept" and "sub/other" stay as they are,
    // "sub/added" comes in beside them, and the folder "was file" takes the place of a file.
    const fs::path from = dir.path() / "from", to = dir.path() / "to";
    fs::create_directories(from / "sub");
    fs::create_directories(from / "was file");
    write_text_file(from / "same", "new");
    write_text_file(from / "sub" / "added", "added");
    fs::create_directories(to / "sub");
    write_text_file(to / "same", "old");
    write_text_file(to / "kept", "kept");
    write_text_file(to / "was file", "file");
    write_text_file(to / "sub" / "other", "other");
    ASSERT_TRUE(local_merge_move(from, to));
    EXPECT_EQ(tree_of(to), (std::map<std::string, std::string>{{"kept", "file kept"},
                                                               {"same", "file new"},
                                                               {"sub", "folder"},
                                                               {"sub/added", "file added"},
                                                               {"sub/other", "file other"},
                                                               {"was file", "folder"}}));

    // The opposite clash, one level down: a file meets a folder of the same name. The merge must
    // stop with the full target path in its message and leave the folder standing.
    fs::create_directories(from / "x");
    write_text_file(from / "x" / "clash", "file");
    fs::create_directories(to / "x" / "clash");
    auto clash = local_merge_move(from, to);
    ASSERT_FALSE(clash);
    EXPECT_EQ(error_message(clash.error()),
              "i/o error: \"" + (to / "x" / "clash").string() + "\" is a folder here");
    EXPECT_TRUE(fs::is_directory(to / "x" / "clash"));
}

// A file the merge puts over a file is replaced as a download replaces it:
// its mode and owner kept, and one this account could not write in place
// stops the merge, named, with the old file as it was and the new one left
// in the unpacked tree.
TEST(LocalMergeMove, AFileOverAFileKeepsItsModeAndOwnerOrStopsTheMerge) {
    using kelvo::testing::nobody_id;
    constexpr unsigned root = 0, other = 65533;
    struct Case {
        const char* name;
        mode_t file_mode;
        unsigned file_uid, dir_uid;
        mode_t dir_mode;
        bool nobody;  // merged by nobody, else by root
        int error;    // the system error named with the target, 0 when merged
    };
    // In the read-only case the folder belongs to nobody, so a rename alone would succeed; the
    // refusal has to come from the old file's own mode. In the sticky folder a rename over another
    // account's file is not allowed either.
    const Case cases[] = {
        {"a file of mode 0640", 0640, root, root, 0755, false, 0},
        {"another account's file, by root", 0604, nobody_id, root, 0755, false, 0},
        {"a read-only file", 0444, nobody_id, nobody_id, 0755, true, EACCES},
        {"another account's file in a sticky folder open to all", 0644, other, root, 01777, true, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelvo::testing::TempDir dir{"kelvo-merge"};
        // Gives other accounts passage through the folder, so that a merge run as nobody can reach
        // `from` and `to`.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const fs::path from = dir.path() / "from", to = dir.path() / "to";
        fs::create_directories(from);
        fs::create_directories(to);
        write_text_file(from / "same", "new");
        write_text_file(to / "same", "old");
        // The source belongs to nobody in each case, so a failure comes from the target's side,
        // and a file merged by root would show the wrong owner if it kept its own.
        for (const auto& path : {from, from / "same"})
            ASSERT_EQ(::chown(path.c_str(), nobody_id, nobody_id), 0);
        ASSERT_EQ(::chown((to / "same").c_str(), c.file_uid, c.file_uid), 0);
        ASSERT_EQ(::chmod((to / "same").c_str(), c.file_mode), 0);
        ASSERT_EQ(::chown(to.c_str(), c.dir_uid, c.dir_uid), 0);
        ASSERT_EQ(::chmod(to.c_str(), c.dir_mode), 0);
        std::string message;
        // Gives back a plain number, which is the same for both ways of running it: 0 for a
        // finished merge, EACCES when the message names the target with that error, and 200 for
        // another error, which no case expects.
        auto merge = [&] {
            auto merged = local_merge_move(from, to);
            if (merged) return 0;
            message = error_message(merged.error());
            return message == error_message(
                                  Error::io("\"" + (to / "same").string() + "\": " + std::strerror(EACCES)))
                       ? EACCES
                       : 200;
        };
        const int result = c.nobody ? kelvo::testing::as_nobody(merge) : merge();
        EXPECT_EQ(result, c.error) << message;
        EXPECT_EQ(kelvo::testing::read_text_file(to / "same"), c.error == 0 ? "new" : "old");
        struct stat info {};
        ASSERT_EQ(::stat((to / "same").c_str(), &info), 0);
        // Checked after a refused merge too: the old file must keep its mode and owner whether or
        // not its content was replaced.
        EXPECT_EQ(info.st_mode & 07777, c.file_mode) << std::oct << (info.st_mode & 07777);
        EXPECT_EQ(info.st_uid, c.file_uid);
        // The new file leaves the source exactly when the merge succeeds; after a refusal it must
        // still be there.
        EXPECT_EQ(fs::exists(from / "same"), c.error != 0);
    }
}

}  // namespace
}  // namespace kelvo::transfer
