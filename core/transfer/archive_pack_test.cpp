/*
 * Checks the packer from single header bytes up to whole archives read by real tar programs.
 * Headers and the file reader are tested alone, then small trees are built in a temporary folder,
 * planned, and streamed to a receiver thread that gathers both the bytes and the chunk sizes. The
 * large tree is finally listed by three tar tools and unpacked by one, and the result is compared
 * with the source. The shell helpers run those tools and look for missing ones.
 */
#include "core/transfer/archive_pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <thread>

#include "core/files/unique_fd.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::transfer {
namespace {

namespace fs = std::filesystem;

// Built with an explicit length, so the NULs inside a field are kept and compared too.
std::string field(const TarHeader& h, std::size_t at, std::size_t n) {
    return std::string(h.data() + at, n);
}

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;
// A command's standard output (and its status).
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    char buffer[4096];
    // Reads to the end before pclose, so a command with much output does not lose its reader
    // halfway.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose waits for the shell and returns its wait status, which is 0 for an exit with 0.
    return {out, ::pclose(pipe)};
}

bool have(const char* tool) {
    return run(std::string("command -v ") + tool + " >/dev/null 2>&1").second == 0;
}

struct Stream {
    std::string bytes;
    std::vector<std::size_t> chunks;
    Result<void> result;
};

// The plan's stream, gathered by a receiver on another thread.
Stream pack(const ArchivePlan& plan, std::atomic<std::uint64_t>& counter) {
    auto channel = std::make_shared<ChunkChannel>(4);
    Stream stream;
    // The receiver fills the chunks and bytes while this thread sets the result. They are separate
    // members, and nothing reads them until after the join, so no lock is needed.
    std::thread receiver([&] {
        while (auto chunk = channel->receive()) {
            stream.chunks.push_back(chunk->size());
            stream.bytes += *chunk;
        }
    });
    {
        // This block ends the pipe and its sender before the join: the receiver's loop runs until
        // the channel has nothing more to give, and would otherwise keep the join waiting.
        ArchivePipe pipe{ChunkSender(channel)};
        stream.result = archive_write_tar(plan, pipe, counter);
    }
    receiver.join();
    return stream;
}

TEST(TarHeader, FieldsByteForByte) {
    const TarHeader h = tar_header("a/", tar_folder, folder_mode, 0, 1'700'000'000);
    EXPECT_EQ(field(h, 0, 3), std::string("a/\0", 3));
    EXPECT_EQ(field(h, 100, 8), std::string("0000755\0", 8));
    EXPECT_EQ(field(h, 108, 8), std::string("0000000\0", 8));
    EXPECT_EQ(field(h, 116, 8), std::string("0000000\0", 8));
    EXPECT_EQ(field(h, 124, 12), std::string("00000000000\0", 12));
    EXPECT_EQ(field(h, 136, 12), std::string("14524770400\0", 12));
    EXPECT_EQ(h[156], '5');
    // The link name field stays empty, since links are not packed.
    EXPECT_EQ(field(h, 157, 100), std::string(100, '\0'));
    EXPECT_EQ(field(h, 257, 8), std::string("ustar  \0", 8));
    EXPECT_EQ(field(h, 265, 247), std::string(247, '\0'));
    // The checksum: every byte, this field counted as spaces; 7 digits and NUL.
    TarHeader blank = h;
    std::memset(blank.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : blank) sum += static_cast<unsigned char>(c);
    char expected[9];
    std::snprintf(expected, sizeof expected, "%07o", sum);
    EXPECT_EQ(field(h, 148, 8), std::string(expected, 7) + '\0');

    // A name of exactly 100 bytes fills the field with no NUL after it.
    const std::string hundred(100, 'n');
    // The 101st byte is the first digit of the mode, so a reader has to stop at 100 by itself.
    EXPECT_EQ(field(tar_header(hundred, tar_file, file_mode, 5, 0), 0, 101), hundred + '0');
    // A longer name is cut back to a whole character.
    std::string cyrillic;
    for (int i = 0; i < 83; ++i) cyrillic += "ж";  // 166 bytes
    const TarHeader cut = tar_header(cyrillic, tar_file, file_mode, 1, 0);
    // Each letter takes two bytes, so the cut at 100 falls exactly after the 50th.
    EXPECT_EQ(field(cut, 0, 100), cyrillic.substr(0, 100));
    // The leading x shifts the letters by one: 49 of them end at byte 99, the 50th would be split,
    // and the last byte stays NUL.
    EXPECT_EQ(field(tar_header("x" + cyrillic, tar_file, file_mode, 1, 0), 0, 100),
              "x" + cyrillic.substr(0, 98) + '\0');
    // From 8 GiB on the size goes in base 256.
    EXPECT_EQ(field(tar_header("big", tar_file, file_mode, (8ull << 30) - 1, 0), 124, 12),
              std::string("77777777777\0", 12));
    // 8 GiB is 2 times 2 to the 32nd, hence the 2 ahead of four zero bytes.
    EXPECT_EQ(field(tar_header("big", tar_file, file_mode, 8ull << 30, 0), 124, 12),
              std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12));
}

TEST(ArchivePipe, HandsOnFullBuffersOnly) {
    auto channel = std::make_shared<ChunkChannel>(4);
    ArchivePipe pipe{ChunkSender(channel)};
    // One byte short of a full buffer, so the chunk appears only through the flush.
    EXPECT_EQ(pipe.write(std::string(65535, 'a')), 65535u);
    EXPECT_TRUE(pipe.flush().has_value());  // hands on the 65,535
    EXPECT_EQ(channel->receive()->size(), 65535u);
    EXPECT_TRUE(pipe.flush().has_value());  // empty: nothing
    EXPECT_EQ(pipe.write(std::string(65535, 'b')), 65535u);
    // This byte brings the buffer to 65,536, and the pipe hands it on without a flush.
    EXPECT_EQ(pipe.write("c"), 1u);
    EXPECT_EQ(channel->receive()->size(), 65536u);
    channel->close_receiver();
    // A write that merely fills the buffer still succeeds after the receiver has closed; the stop
    // shows when the flush tries to hand the byte on.
    EXPECT_EQ(pipe.write("d"), 1u);
    auto stopped = pipe.flush();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), Error::io("the transfer stopped"));
}

TEST(ArchiveFileReader, AlwaysTheRecordedSize) {
    kelvo::testing::TempDir dir{"kelvo-archive-reader"};
    write_text_file(dir.path() / "f", "0123456789");
    struct Case {
        std::uint64_t recorded;
        std::string produced;
    };
    for (const Case& c : {Case{10, "0123456789"}, Case{4, "0123"},
                          Case{13, std::string("0123456789\0\0\0", 13)}, Case{0, ""}}) {
        const files::UniqueFd file(::open((dir.path() / "f").c_str(), O_RDONLY));
        ASSERT_GE(file.get(), 0);
        std::atomic<std::uint64_t> counter{0};
        ArchiveFileReader reader(file.get(), c.recorded, counter);
        std::string out;
        // Three bytes do not divide 10, so the last read of the file comes back short. Recorded as
        // 13, the pieces are 3, 3, 3, 1 and then 3 zeros.
        char buffer[3];
        // The bound on the rounds lets a reader that fails to end show up as a failure instead of
        // a hang.
        for (int i = 0; i < 100; ++i) {
            auto got = reader.read(buffer, sizeof buffer);
            ASSERT_TRUE(got);
            if (*got == 0) break;
            out.append(buffer, *got);
        }
        EXPECT_EQ(out, c.produced) << c.recorded;
        // Padding counts as well, so the counter ends at the recorded size and progress can reach
        // the total.
        EXPECT_EQ(counter.load(), c.recorded);
    }
}

TEST(ArchivePack, EmptyFolderIsOnlyTheEnd) {
    kelvo::testing::TempDir dir{"kelvo-archive-empty"};
    auto plan = archive_plan_local(dir.path());
    ASSERT_TRUE(plan);
    std::atomic<std::uint64_t> counter{0};
    auto stream = pack(*plan, counter);
    ASSERT_TRUE(stream.result);
    // The top folder gets no entry of its own, so only the end mark is left.
    EXPECT_EQ(stream.bytes, std::string(1024, '\0'));
}

TEST(ArchivePack, ATreeThatTarToolsReadAlike) {
    kelvo::testing::TempDir dir{"kelvo-archive-tree"};
    const fs::path top = dir.path() / "top";
    std::string cyrillic;
    for (int i = 0; i < 83; ++i) cyrillic += "ж";
    fs::create_directories(top / "a" / "b");
    fs::create_directories(top / "a b");
    fs::create_directories(top / "q'uote \"d\"");
    // With its folders in front this name is 104 bytes, so it needs a long-name record although
    // the file name itself would fit; the next two names need one as well.
    write_text_file(top / "a" / "b" / std::string(100, 'h'), "hundred");
    write_text_file(top / "a" / std::string(101, 'o'), "one more");
    write_text_file(top / "a b" / cyrillic, "cyrillic");
    write_text_file(top / "q'uote \"d\"" / "empty", "");
    // 200,003 bytes fill more than three chunks and are no multiple of 512, so both the chunking
    // and the padding are exercised.
    write_text_file(top / "data.bin", std::string(200'000, 'x') + "end");
    fs::create_symlink("data.bin", top / "link");
    fs::create_symlink("a", top / "dirlink");
    ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0644), 0);

    auto plan = archive_plan_local(top);
    ASSERT_TRUE(plan) << error_message(plan.error());
    // The two links and the FIFO. The link to a folder is not entered, so the files under a are
    // counted once.
    EXPECT_EQ(plan->skipped, 3u);
    std::vector<std::string> folders;
    for (const auto& f : plan->folders) folders.push_back(f.name);
    // A space sorts before a slash, so "a b" comes between "a" and "a/b"; the parent still
    // precedes its child.
    EXPECT_EQ(folders, (std::vector<std::string>{"a", "a b", "a/b", "q'uote \"d\""}));
    EXPECT_EQ(plan->total, 7u + 8 + 8 + 0 + 200'003);

    std::atomic<std::uint64_t> counter{0};
    auto stream = pack(*plan, counter);
    ASSERT_TRUE(stream.result) << error_message(stream.result.error());
    EXPECT_EQ(counter.load(), plan->total);
    EXPECT_EQ(stream.bytes.size() % 512, 0u);
    EXPECT_EQ(stream.bytes.substr(stream.bytes.size() - 1024), std::string(1024, '\0'));
    // The last chunk is left out, as the final flush may hand on a short one. The others stay
    // below 65,536 + 8,192 because a piece of at most 8,192 bytes is added to a buffer that was
    // not yet full.
    for (std::size_t i = 0; i + 1 < stream.chunks.size(); ++i) {
        EXPECT_GE(stream.chunks[i], 65536u);
        EXPECT_LT(stream.chunks[i], 65536u + 8192u);
    }
    // Folders first, in the plan's order.
    EXPECT_EQ(stream.bytes.substr(0, 3), std::string("a/\0", 3));
    // A folder entry has no data, so each of these headers takes one block and the next starts 512
    // bytes later.
    EXPECT_EQ(stream.bytes.substr(512, 5), std::string("a b/\0", 5));
    EXPECT_EQ(stream.bytes.substr(1024, 5), std::string("a/b/\0", 5));

    const fs::path archive = dir.path() / "out.tar";
    write_text_file(archive, stream.bytes);
    const auto [gnu, gnu_status] = run("tar -tf '" + archive.string() + "' | sort");
    ASSERT_EQ(gnu_status, 0) << gnu;
    // Finding the names whole shows that the long-name records were read, as the headers hold them
    // cut.
    EXPECT_NE(gnu.find("a/" + std::string(101, 'o') + "\n"), std::string::npos) << gnu;
    EXPECT_NE(gnu.find("a b/" + cyrillic + "\n"), std::string::npos) << gnu;
    for (const char* tool : {"bsdtar -tf", "busybox tar -tf"}) {
        // The program to look for is the part before the first space. A missing tool fails the
        // test but does not keep the next one from being tried.
        if (!have(std::string(tool).substr(0, std::string(tool).find(' ')).c_str())) {
            ADD_FAILURE() << tool << " is not installed (./dev installs it)";
            continue;
        }
        const auto [listed, status] = run(std::string(tool) + " '" + archive.string() + "' | sort");
        EXPECT_EQ(status, 0) << tool;
        EXPECT_EQ(listed, gnu) << tool;
    }

    // GNU tar unpacks the same tree, links and the FIFO left out.
    const fs::path out = dir.path() / "unpacked";
    fs::create_directories(out);
    ASSERT_EQ(run("tar -xf '" + archive.string() + "' -C '" + out.string() + "'").second, 0);
    // Both trees become maps from relative path to content, with "/" standing for a folder, so one
    // comparison finds missing, extra and altered entries. The iterator does not follow links to
    // folders by default, so nothing is listed under dirlink.
    std::map<std::string, std::string> want, got;
    for (const auto& e : fs::recursive_directory_iterator(top))
        if (!e.is_symlink() && !e.is_fifo())
            want[e.path().lexically_relative(top).string()] =
                e.is_directory() ? "/" : read_text_file(e.path());
    // Nothing is filtered here, so a link that had been unpacked would show as an extra entry.
    for (const auto& e : fs::recursive_directory_iterator(out))
        got[e.path().lexically_relative(out).string()] = e.is_directory() ? "/" : read_text_file(e.path());
    EXPECT_EQ(got, want);
}

TEST(ArchivePack, AFileGoneAfterTheWalkStopsTheStream) {
    kelvo::testing::TempDir dir{"kelvo-archive-gone"};
    write_text_file(dir.path() / "f", "x");
    auto plan = archive_plan_local(dir.path());
    ASSERT_TRUE(plan);
    // Removed between plan and stream: the walk has already recorded the file, so it is the open
    // in archive_write_tar that fails, and its error is what the stream returns.
    fs::remove(dir.path() / "f");
    std::atomic<std::uint64_t> counter{0};
    auto stream = pack(*plan, counter);
    ASSERT_FALSE(stream.result);
    EXPECT_EQ(stream.result.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace kelvo::transfer
