#include "app/state/transfer_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/files/unique_fd.h"
#include "core/localfs/partial_mark.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::payload {
// Failures show a note as its JSON.
void PrintTo(const TransferNote& note, std::ostream* out) {
    *out << payload_text(note);
}
}  // namespace kelvo::payload

namespace kelvo::app::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvo::payload::TransferNote;
using kelvo::payload::TransferNotes;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

const TransferNote up{"upload", "127.0.0.1:22", "/home/me/big.bin", "/srv/in/big.bin"};
const TransferNote down{"download", "127.0.0.1:22", "/srv/out/big.bin", "/home/me/big.bin"};

class TransferRegistryTest : public ::testing::Test {
  protected:
    fs::path file() const { return dir / "transfers.json"; }
    // Marks a file or folder as the transfer of `tag` made it.
    static void mark(const fs::path& path, const char* tag) {
        files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(localfs::partial_mark_set(fd.get(), tag)) << "the file system takes no mark: " << path;
    }
    kelvo::testing::TempDir dir{"kelvo-transfer-notes"};
};

// A registry dropped without its transfers ending is a process that died:
// the next one on the same file reports what ran, once.
TEST_F(TransferRegistryTest, NotesOfTransfersThatNeverEndedAreReportedOnceByTheNextStart) {
    {
        TransferRegistry crashed(file());
        auto a = crashed.begin(1);
        crashed.note(a, up);
        auto b = crashed.begin(2);
        crashed.note(b, down);
        auto c = crashed.begin(3);
        crashed.note(c, up);
        crashed.end(3, c);
        // On the disk at once, before anything else happens.
        ASSERT_TRUE(fs::exists(file()));
    }
    TransferRegistry next(file());
    EXPECT_EQ(next.interrupted_take(), (TransferNotes{up, down}));
    EXPECT_EQ(next.interrupted_take(), TransferNotes{});
    EXPECT_FALSE(fs::exists(file())) << "told once, the notes leave the data folder";
    TransferRegistry after(file());
    EXPECT_EQ(after.interrupted_take(), TransferNotes{});
}

TEST_F(TransferRegistryTest, TransfersThatEndLeaveNoNote) {
    {
        TransferRegistry registry(file());
        auto flag = registry.begin(1);
        registry.note(flag, up);
        registry.end(1, flag);
        EXPECT_FALSE(fs::exists(file()));
        // A note written after its transfer ended is not kept.
        registry.note(flag, down);
        EXPECT_FALSE(fs::exists(file()));
    }
    TransferRegistry next(file());
    EXPECT_EQ(next.interrupted_take(), TransferNotes{});
}

// What an earlier run left stays on the file until it is told, so a second
// crash before the page asked loses neither run's notes.
TEST_F(TransferRegistryTest, NotesNotYetToldSurviveASecondCrash) {
    {
        TransferRegistry first(file());
        first.note(first.begin(1), up);
    }
    {
        TransferRegistry second(file());
        auto flag = second.begin(1);
        second.note(flag, down);
        // This run's transfer ending does not drop the earlier run's note.
        auto other = second.begin(2);
        second.note(other, down);
        second.end(2, other);
    }
    TransferRegistry third(file());
    EXPECT_EQ(third.interrupted_take(), (TransferNotes{up, down}));
}

TEST_F(TransferRegistryTest, AnUnreadableFileReportsNothingAndIsReplacedWhole) {
    for (const char* text :
         {"", "not json", "{\"direction\":\"upload\"}", "[{\"direction\":\"upload\"}]", "[1]"}) {
        write_text_file(file(), text);
        TransferRegistry registry(file());
        EXPECT_EQ(registry.interrupted_take(), TransferNotes{}) << text;
        auto flag = registry.begin(1);
        registry.note(flag, up);
        EXPECT_EQ(
            read_text_file(file()),
            R"([{"direction":"upload","host":"127.0.0.1:22","source":"/home/me/big.bin","target":"/srv/in/big.bin","host_id":"","left":[],"closed":false,"tag":""}])")
            << text;
        registry.end(1, flag);
    }
}

// What a crashed run made on this computer is removed by the next start,
// when it still carries that run's mark; whatever else stands at a name a
// note gives stays and is not named, and what it left on a server is told
// only when its name carries the transfer's tag.
TEST_F(TransferRegistryTest, TheNextStartRemovesOnlyWhatCarriesTheTransfersMark) {
    const fs::path here = dir / "here";
    fs::create_directories(here);
    const char* tag = "t-1";
    // Ours: the archive's temporary folder and a file's partial file, each
    // marked as it was made.
    fs::create_directories(here / ".kelvo-a.part" / "sub");
    write_text_file(here / ".kelvo-a.part" / "sub" / "f", "f");
    mark(here / ".kelvo-a.part", tag);
    write_text_file(here / "big.bin.part", "half");
    mark(here / "big.bin.part", tag);
    write_text_file(dir / "outside", "keep me");
    mark(dir / "outside", tag);
    // Theirs, each named in a note as a temporary of this transfer's.
    struct Planted {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Planted> planted{
        {"report.pdf.part", [](const fs::path& p) { write_text_file(p, "the user's own"); }},
        {"thesis.pdf", [](const fs::path& p) { write_text_file(p, "the user's own"); }},
        {"Documents",
         [](const fs::path& p) {
             fs::create_directories(p);
             write_text_file(p / "inside", "the user's own");
         }},
        {"other.bin.part",
         [this](const fs::path& p) {
             write_text_file(p, "another transfer's");
             mark(p, "t-2");
         }},
        {"linked.part", [this](const fs::path& p) { fs::create_symlink(dir / "outside", p); }},
    };
    using Left = kelvo::payload::TransferLeft;
    TransferNote ours = down, theirs = down, upload = up;
    ours.tag = theirs.tag = tag;
    ours.left = {Left{"local", (here / ".kelvo-a.part").string(), "temporary"},
                 Left{"local", (here / "big.bin.part").string(), "temporary"},
                 Left{"local", (here / "gone.part").string(), "temporary"}};
    for (const auto& p : planted) {
        p.plant(here / p.name);
        theirs.left.push_back(Left{"local", (here / p.name).string(), "temporary"});
    }
    // Without a tag nothing carries its mark: what is there stays.
    TransferNote untagged = down;
    untagged.left = {Left{"local", (here / "thesis.pdf").string(), "temporary"}};
    upload.tag = "t-3";
    const std::vector<Left> upload_ours{Left{"server", "/srv/in/.kelvo-t-3.part", "temporary"},
                                        Left{"server", "/srv/in/big.bin", "partial", ".kelvo-t-3-*.part"}};
    upload.left = upload_ours;
    for (const char* path : {"/home/u/thesis.pdf", "/home/u/Documents", "/srv/in/.kelvo-t-4.part"})
        upload.left.push_back(Left{"server", path, "temporary"});
    upload.left.push_back(Left{"server", "/home/u", "partial", "*"});
    {
        TransferRegistry crashed(file());
        for (const auto& note : {ours, theirs, untagged, upload}) crashed.note(crashed.begin(1), note);
    }
    TransferRegistry next(file());
    TransferNote ours_told = ours, theirs_told = theirs, untagged_told = untagged, upload_told = upload;
    ours_told.left.clear();
    theirs_told.left.clear();
    untagged_told.left.clear();
    upload_told.left = upload_ours;
    EXPECT_EQ(next.interrupted_take(), (TransferNotes{ours_told, theirs_told, untagged_told, upload_told}));
    EXPECT_FALSE(fs::exists(here / ".kelvo-a.part"));
    EXPECT_FALSE(fs::exists(here / "big.bin.part"));
    EXPECT_EQ(read_text_file(here / "report.pdf.part"), "the user's own");
    EXPECT_EQ(read_text_file(here / "thesis.pdf"), "the user's own");
    EXPECT_EQ(read_text_file(here / "Documents" / "inside"), "the user's own");
    EXPECT_EQ(read_text_file(here / "other.bin.part"), "another transfer's");
    EXPECT_TRUE(fs::is_symlink(here / "linked.part"));
    EXPECT_EQ(read_text_file(dir / "outside"), "keep me");
}

// A folder download's partial files are named only by their pattern: the
// next start removes those that carry the transfer's mark, below the target
// and never through a link, and leaves every other file, whatever its name.
TEST_F(TransferRegistryTest, TheNextStartRemovesOnlyThePartialFilesTheTransferMarked) {
    const fs::path tree = dir / "tree", outside = dir / "outside";
    fs::create_directories(tree / "sub" / "deeper");
    fs::create_directories(outside);
    auto make = [](const fs::path& path, const char* tag) {
        write_text_file(path, path.filename().string());
        if (tag) mark(path, tag);
    };
    const char* tag = "t-1";
    const std::vector<fs::path> ours{tree / "a.part", tree / "sub" / "b.part",
                                     tree / "sub" / "deeper" / "c.part"};
    for (const auto& path : ours) make(path, tag);
    const std::vector<std::pair<fs::path, const char*>> theirs{
        {tree / "mine.part", nullptr},         // the user's, named like one
        {tree / "sub" / "other.part", "t-2"},  // another transfer's
        {tree / "sub" / "notes.txt", tag},     // not a partial file's name
        {outside / "linked.part", tag},        // reached only through links
        {outside / "deep" / "linked.part", tag},
    };
    fs::create_directories(outside / "deep");
    for (const auto& [path, mark] : theirs) make(path, mark);
    fs::create_symlink(outside / "linked.part", tree / "link.part");
    fs::create_symlink(outside / "deep", tree / "sub" / "folder-link");
    // Another account's file is never this account's partial file.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        make(tree / "theirs.part", tag);
        ASSERT_EQ(::chown((tree / "theirs.part").c_str(), 65534, 65534), 0);
    }

    using Left = kelvo::payload::TransferLeft;
    TransferNote folder = down;
    folder.target = tree.string();
    folder.tag = tag;
    folder.left = {Left{"local", tree.string(), "incomplete"},
                   Left{"local", tree.string(), "partial", "*.part"}};
    // A target that is a link is not walked: its partial files (here the
    // other transfer's) stay, and nothing is named for it.
    TransferNote linked = folder;
    linked.tag = "t-2";
    linked.target = (dir / "tree-link").string();
    linked.left = {Left{"local", linked.target, "partial", "*.part"}};
    fs::create_symlink(tree, linked.target);
    // A target that is gone leaves nothing to remove.
    TransferNote gone = folder;
    gone.left = {Left{"local", (dir / "gone").string(), "partial", "*.part"}};
    {
        TransferRegistry crashed(file());
        for (const auto& note : {folder, linked, gone}) crashed.note(crashed.begin(1), note);
    }
    TransferRegistry next(file());
    TransferNote folder_told = folder, linked_told = linked, gone_told = gone;
    folder_told.left.pop_back();
    linked_told.left.clear();
    gone_told.left.clear();
    EXPECT_EQ(next.interrupted_take(), (TransferNotes{folder_told, linked_told, gone_told}));
    for (const auto& path : ours) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& [path, mark] : theirs) EXPECT_EQ(read_text_file(path), path.filename().string()) << path;
    EXPECT_TRUE(fs::is_symlink(tree / "link.part"));
    EXPECT_TRUE(fs::is_symlink(tree / "sub" / "folder-link"));
    if (as_root) {
        EXPECT_TRUE(fs::exists(tree / "theirs.part"));
    }
}

// A transfer the exit stopped cleaned up after itself, but never arrived:
// the next start tells it, with what its clean-up cannot take back (a
// folder's files that came), and this run's own report does not.
TEST_F(TransferRegistryTest, ATransferTheExitStoppedIsToldByTheNextStartAsClosed) {
    using Left = kelvo::payload::TransferLeft;
    TransferNote folder = up;
    folder.left = {Left{"server", "/srv/in/big.bin", "incomplete"}};
    TransferNote single = down;
    single.left = {Left{"local", "/home/me/big.bin.part", "temporary"}};
    {
        TransferRegistry registry(file());
        auto stopped = registry.begin(1), finished = registry.begin(2), other = registry.begin(3);
        registry.note(stopped, folder);
        registry.note(finished, up);
        registry.note(other, single);
        EXPECT_FALSE(registry.stop(0ms));
        registry.end(1, stopped, false);
        registry.end(2, finished, true);
        registry.end(3, other, false);
        EXPECT_TRUE(registry.stop(0ms));
        EXPECT_EQ(registry.interrupted_take(), TransferNotes{});
    }
    folder.closed = true;
    single.closed = true;
    single.left.clear();
    TransferRegistry next(file());
    EXPECT_EQ(next.interrupted_take(), (TransferNotes{folder, single}));
}

// The exit sets the flags of all running transfers, also one whose id a
// later transfer took over, and waits until they have ended.
TEST_F(TransferRegistryTest, TheStopCancelsEveryRunningTransferAndWaitsForItsEnd) {
    TransferRegistry registry(file());
    auto older = registry.begin(5);
    auto newer = registry.begin(5);
    registry.note(newer, up);
    auto ender = [&registry](std::uint64_t id, TransferCancel flag) {
        return std::thread([&registry, id, flag] {
            // Bounded: a flag never set fails the test below rather than hanging it.
            for (int i = 0; i < 20000 && !flag->load(); ++i) std::this_thread::sleep_for(1ms);
            registry.end(id, flag);
        });
    };
    std::thread a = ender(5, older), b = ender(5, newer);
    EXPECT_TRUE(registry.stop(60s)) << "the transfers did not end";
    a.join();
    b.join();
    EXPECT_TRUE(older->load());
    EXPECT_TRUE(newer->load());
    EXPECT_FALSE(fs::exists(file()));
    // Whatever starts after the stop is cancelled from its start, until the
    // program goes on after all.
    auto late = registry.begin(6);
    EXPECT_TRUE(late->load());
    registry.end(6, late);
    registry.resume();
    auto again = registry.begin(7);
    EXPECT_FALSE(again->load());
    registry.end(7, again);
}

TEST_F(TransferRegistryTest, ATransferThatDoesNotEndInTimeKeepsItsNote) {
    {
        TransferRegistry registry(file());
        auto stuck = registry.begin(1);
        registry.note(stuck, down);
        EXPECT_FALSE(registry.stop(50ms));
        EXPECT_TRUE(stuck->load());
    }
    TransferRegistry next(file());
    EXPECT_EQ(next.interrupted_take(), TransferNotes{down});
}

}  // namespace
}  // namespace kelvo::app::state
