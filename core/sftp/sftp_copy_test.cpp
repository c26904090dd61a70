/*
 * Runs sftp_copy_files with callbacks in place of real copies, so the order, the limit on copies
 * in flight and the folding of failures are checked without a channel or a file. The callbacks
 * record what started and block until other copies run or a stop is seen, which makes the overlap
 * predictable. The runner calls them from several threads with its own lock released, so what they
 * record is guarded by a mutex here; the tests read it bare only after the runner has joined its
 * threads. The last two tests check file name rules through plain function calls.
 */
#include "core/sftp/sftp_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/sftp/sftp_transfer.h"

namespace kelvo::sftp {
namespace {

using namespace std::chrono_literals;

std::vector<CopyItem> items_named(std::initializer_list<const char*> names) {
    std::vector<CopyItem> items;
    // The last value is the size; the temporary tag and source mode keep their defaults. The paths
    // are only compared as strings, never opened.
    for (const char* name : names) items.push_back({std::string("/r/") + name, std::string("/l/") + name, 1});
    return items;
}

// Records which copies ran and which ran at the same time.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> running;
    std::vector<std::string> started;
    // A high-water mark that never falls, so a waiter that wakes after some copies have left still
    // sees that the count was reached.
    std::size_t most = 0;
    std::vector<std::pair<std::string, std::string>> overlaps;

    void enter(const std::string& name) {
        std::lock_guard lock(mutex);
        // Pairs are stored as (already running, entering), so a check for two names must look at
        // both orders.
        for (const auto& other : running) overlaps.emplace_back(other, name);
        running.insert(name);
        started.push_back(name);
        most = std::max(most, running.size());
        changed.notify_all();
    }
    void leave(const std::string& name) {
        std::lock_guard lock(mutex);
        running.erase(name);
        changed.notify_all();
    }
    // Waits (bounded) until `count` copies have run at once.
    bool wait_running(std::size_t count) {
        std::unique_lock lock(mutex);
        // The limit turns a runner that starts too few copies into a failed expectation instead of
        // a hang.
        return changed.wait_for(lock, 10s, [&] { return most >= count; });
    }
};

// "x.part" is one step from "x" and sorts last, the other items keep their order: a, x, b, c, d,
// e, x.part. That is why a, x and b are the three that wait for each other.
TEST(SftpCopyFiles, AtMostThreeInFlightAndPartialNamesNeverTogether) {
    // "x.part" and "x" in one folder: the copy of "x" writes "x.part" before
    // its rename, so "x" goes first and the two never run at once.
    auto items = items_named({"a", "x.part", "x", "b", "c", "d", "e"});
    Recorder recorder;
    CopyContext context;
    auto copied = sftp_copy_files(
        items, CopyDirection::Download,
        [&](const CopyItem& item, CopyContext&) -> Result<void> {
            const std::string name = item.local.filename().string();
            recorder.enter(name);
            // The first three taken wait for each other: three in flight.
            if (name == "a" || name == "x" || name == "b") {
                EXPECT_TRUE(recorder.wait_running(3)) << name;
            }
            recorder.leave(name);
            return {};
        },
        context);
    ASSERT_TRUE(copied) << error_message(copied.error());
    EXPECT_EQ(*copied, items.size());
    // Equality covers both sides: three copies did run together, and no fourth ever joined them.
    EXPECT_EQ(recorder.most, copies_in_flight);
    // The first three taken wait for each other, so no later one is taken
    // before all three entered; which of them entered first is the threads'
    // race.
    ASSERT_GE(recorder.started.size(), 3u);
    EXPECT_EQ((std::set<std::string>(recorder.started.begin(), recorder.started.begin() + 3)),
              (std::set<std::string>{"a", "x", "b"}));
    EXPECT_LT(
        std::find(recorder.started.begin(), recorder.started.end(), "x") - recorder.started.begin(),
        std::find(recorder.started.begin(), recorder.started.end(), "x.part") - recorder.started.begin());
    for (const auto& [a, b] : recorder.overlaps)
        EXPECT_FALSE((a == "x" && b == "x.part") || (a == "x.part" && b == "x")) << a << " with " << b;
}

// Item 1 fails while the others poll for the stop. Its failure is folded before the runner sets
// the stop, so the Cancelled results that follow do not replace a read error; when item 1 is
// itself cancelled, Cancelled is all there is to report.
TEST(SftpCopyFiles, TheRealFailureWinsAndNothingIsOpenedAfterIt) {
    struct Case {
        const char* name;
        bool cancel_first;
    };
    for (const Case c : {Case{"a read error", false}, Case{"a cancel", true}}) {
        // An upload keeps the list order, so items 1, 2 and 3 are the first taken.
        auto items = items_named({"1", "2", "3", "4", "5", "6"});
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::mutex mutex;
        std::vector<std::string> opened;
        CopyContext context{cancel};
        auto copied = sftp_copy_files(
            items, CopyDirection::Upload,
            [&](const CopyItem& item, CopyContext& shared) -> Result<void> {
                {
                    std::lock_guard lock(mutex);
                    opened.push_back(item.remote);
                }
                if (item.remote == "/r/1") {
                    if (c.cancel_first) {
                        cancel->store(true);
                        return std::unexpected(Error::of(ErrorKind::Cancelled));
                    }
                    return std::unexpected(Error::io("read failed"));
                }
                // The others stop at their next chunk once they see the stop.
                for (int i = 0; i < 10000 && !shared.stopped(); ++i) std::this_thread::sleep_for(1ms);
                return shared.stopped() ? Result<void>(std::unexpected(Error::of(ErrorKind::Cancelled)))
                                        : Result<void>();
            },
            context);
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(copied.error().kind(), c.cancel_first ? ErrorKind::Cancelled : ErrorKind::Io) << c.name;
        // Only the three first ever in flight were opened.
        EXPECT_LE(opened.size(), 3u) << c.name;
        // Fewer than three may be opened, when item 1 fails before another thread takes its item.
        // Items taken after the stop are folded as Cancelled without a call to the callback.
        for (const auto& path : opened)
            EXPECT_TRUE(path == "/r/1" || path == "/r/2" || path == "/r/3") << path;
    }
}

// With no items the thread count is min(3, 0) = 0, so no worker runs and the result is a count of
// zero, not an error.
TEST(SftpCopyFiles, AnEmptyListCopiesNothing) {
    CopyContext context;
    auto copied = sftp_copy_files(
        {}, CopyDirection::Download, [](const CopyItem&, CopyContext&) -> Result<void> { return {}; },
        context);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 0u);
}

TEST(SftpTransferNames, ServerNamesAsOneLocalComponent) {
    struct Case {
        const char* name;
        bool here;
        bool windows;
    };
    // A backslash or a drive prefix such as "C:" is an ordinary name here but not on Windows.
    // "1:x" passes both, as a digit is no drive letter, and "..." passes because only one or two
    // dots are special.
    for (const Case c : {Case{"a.txt", true, true}, Case{"", false, false}, Case{".", false, false},
                         Case{"..", false, false}, Case{"a/b", false, false}, Case{"a\\b", true, false},
                         Case{"C:x", true, false}, Case{"c:", true, false}, Case{"1:x", true, true},
                         Case{"...", true, true}, Case{"файл", true, true}}) {
        EXPECT_EQ(static_cast<bool>(local_component_check(c.name)), c.here) << c.name;
        EXPECT_EQ(windows_component_valid(c.name), c.windows) << c.name;
    }
    EXPECT_EQ(error_message(local_component_check("a/b").error()), "\"a/b\" is not a valid file name");
}

// A trailing slash does not hide the name before it, but a path that ends in "..", is only the
// root or is empty gives an error.
TEST(SftpTransferNames, TheLastComponentOfALocalPath) {
    EXPECT_EQ(local_path_name("/home/u/a.txt"), "a.txt");
    EXPECT_EQ(local_path_name("/home/u/dir/"), "dir");
    EXPECT_EQ(local_path_name("rel"), "rel");
    for (const char* bad : {"/", "/home/..", ""}) {
        auto name = local_path_name(bad);
        ASSERT_FALSE(name) << bad;
        EXPECT_EQ(name.error(), Error::invalid("the local path has no file name")) << bad;
    }
}

}  // namespace
}  // namespace kelvo::sftp
