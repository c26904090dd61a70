/*
 * Tests that a data folder has one running application at a time. The first launch on a folder
 * gets an app; a later one succeeds without an app and hands its links to the first, which queues
 * them until links_take fetches them. The hand-over tests call setup with a fake shell before the
 * second launch, then read the events and window requests from that shell.
 */
#include "app/lib/instance.h"

#include <gtest/gtest.h>

#include "app/lib/application.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"

namespace kelvo::app {
namespace {

using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;
using WindowRequest = FakeWindowShell::WindowRequest;

// Returns the queued links as JSON text and empties the queue, so a second call gives "[]". The
// record is read right after invoke, which works only because the call is answered by then.
std::string links_take(Application& app, shell::WindowShell& shell) {
    std::shared_ptr<CallRecord> record;
    auto call = kelvo::testing::make_call("links_take", json::Value(json::Object{}), record);
    EXPECT_TRUE(app.invoke(call, shell));
    return record->value;
}

// Compared as a whole list, so the order counts as well: unminimize, show, focus.
const std::vector<WindowRequest> brought_forward = {
    {"main", shell::WindowOp::Unminimize}, {"main", shell::WindowOp::Show}, {"main", shell::WindowOp::Focus}};

TEST(SingleInstance, SecondLaunchHandsItsLinkToTheFirst) {
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    auto first = Application::launch({.data_dir = dir / "data"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->app);
    ASSERT_TRUE(first->app->setup(shell));

    auto second = Application::launch({.launch_links = {"kelvo://share/room-2"}, .data_dir = dir / "data"});
    ASSERT_TRUE(second) << error_message(second.error());
    // Launch succeeds with a null app: handing over is a normal outcome, and a caller must test
    // both the result and the app.
    EXPECT_FALSE(second->app);

    // The hand-over is answered only after the running one queued the link.
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].name, "link-arrived");
    EXPECT_EQ(shell.window_requests(), brought_forward);
    EXPECT_EQ(links_take(*first->app, shell), R"(["kelvo://share/room-2"])");

    // A launch without links only brings the window forward.
    auto third = Application::launch({.data_dir = dir / "data"});
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->app);
    EXPECT_EQ(shell.events().size(), 1u);
    // Three requests from the second launch and three from this one; the event count above stays
    // at one because no link came along.
    EXPECT_EQ(shell.window_requests().size(), 6u);
    EXPECT_EQ(links_take(*first->app, shell), "[]");
}

TEST(SingleInstance, FolderIsFreeOnceTheRunningOneEnds) {
    kelvo::testing::TempDir dir;
    {
        // Lives only in this block. Its end destroys the application and with it the hold on the
        // folder, so the launch below gets an app again.
        auto first = Application::launch({.data_dir = dir / "data"});
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->app);
    }
    auto again = Application::launch({.data_dir = dir / "data"});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->app);
    // Another folder is another application.
    auto other = Application::launch({.data_dir = dir / "other"});
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->app);
}

// A hand-over holding something that is no link queues nothing.
TEST(SingleInstance, MessageWithANonLinkIsIgnoredWhole) {
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    auto first = Application::launch({.data_dir = dir / "data"});
    ASSERT_TRUE(first && first->app);
    ASSERT_TRUE(first->app->setup(shell));

    // Calls the claim directly, with one good link and one text that is no link. The claim itself
    // succeeds, but without a lock, since the first application holds the folder.
    auto second = InstanceClaim::claim(dir / "data", {"kelvo://share/ok", "not a link"});
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->lock);
    // The good link is dropped along with the bad one, and no event is sent.
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(links_take(*first->app, shell), "[]");
}

TEST(SingleInstance, DeepDataFolderStillHandsOver) {
    kelvo::testing::TempDir dir;
    // One folder name of 120 characters makes the whole path longer still; the hand-over must not
    // depend on the data folder's path being short.
    auto deep = dir.path() / std::string(120, 'd') / "data";
    FakeWindowShell shell;
    auto first = Application::launch({.data_dir = deep});
    ASSERT_TRUE(first && first->app);
    ASSERT_TRUE(first->app->setup(shell));
    auto second = Application::launch({.launch_links = {"kelvo://x"}, .data_dir = deep});
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->app);
    EXPECT_EQ(links_take(*first->app, shell), R"(["kelvo://x"])");
}

}  // namespace
}  // namespace kelvo::app
