#include "app/application/instance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/application/application.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"

namespace kelvo::app::application {
namespace {

using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;
using WindowRequest = FakeWindowShell::WindowRequest;

std::string links_take(Application& app, shell::WindowShell& shell) {
    std::shared_ptr<CallRecord> record;
    auto call = kelvo::testing::make_call("links_take", json::Value(json::Object{}), record);
    EXPECT_TRUE(app.invoke(call, shell));
    return record->value;
}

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
    EXPECT_EQ(shell.window_requests().size(), 6u);
    EXPECT_EQ(links_take(*first->app, shell), "[]");
}

TEST(SingleInstance, FolderIsFreeOnceTheRunningOneEnds) {
    kelvo::testing::TempDir dir;
    {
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

// A hand-over holding anything but kelvo links queues nothing, and the launch
// that sent it is told why at once instead of retrying.
TEST(SingleInstance, AHandOverWithANonLinkIsRefusedWhole) {
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    auto first = Application::launch({.data_dir = dir / "data"});
    ASSERT_TRUE(first && first->app);
    ASSERT_TRUE(first->app->setup(shell));

    struct Case {
        const char* what;
        std::vector<std::string> links;
        std::string reason;
    };
    const Case cases[] = {
        {"a text that is no URL",
         {"kelvo://share/ok", "not a link"},
         R"(relative URL without a base: "not a link")"},
        {"raw bytes that are not UTF-8", {"kelvo://share/\xff\xfe"}, "the link is not valid UTF-8"},
        {"a URL that does not parse", {"kelvo://:5"}, R"(empty host: "kelvo://:5")"},
        {"a link of another scheme", {"https://example.com"}, R"(not a kelvo link: "https://example.com/")"},
        // Within the socket's buffer, so all of it is sent before the answer is read.
        {"a link over 64 KiB",
         {"kelvo://share/" + std::string(100 << 10, 'a')},
         "the link is too long (more than 64 KiB)"},
        // Bigger than the buffer: refused while it is still being written.
        {"a link of 1 MiB",
         {"kelvo://share/" + std::string(1 << 20, 'a')},
         "the link is too long (more than 64 KiB)"},
    };
    for (const auto& c : cases) {
        auto second = InstanceClaim::claim(dir / "data", c.links);
        ASSERT_FALSE(second) << c.what;
        EXPECT_EQ(second.error().kind(), ErrorKind::Invalid) << c.what;
        EXPECT_EQ(error_message(second.error()), "the running Kelvo refused the link: " + c.reason) << c.what;
    }
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(shell.window_requests().empty());
    EXPECT_EQ(links_take(*first->app, shell), "[]");

    // The running one still takes links, in the parser's form.
    auto later = InstanceClaim::claim(dir / "data", {"kelvo://share/a/../room-3"});
    ASSERT_TRUE(later) << error_message(later.error());
    EXPECT_FALSE(later->lock);
    EXPECT_EQ(links_take(*first->app, shell), R"(["kelvo://share/room-3"])");
}

// The launch that runs the application checks its own link the same way: one
// that would be refused from a later launch is left out.
TEST(SingleInstance, ALaunchLinkThatIsNoLinkIsLeftOut) {
    kelvo::testing::TempDir dir;
    for (const char* link : {"kelvo://share/\xff", "kelvo://:5"}) {
        FakeWindowShell shell;
        auto app = Application::create({.launch_links = {link}, .data_dir = dir / "data"});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
        EXPECT_TRUE(shell.events().empty()) << link;
        EXPECT_EQ(links_take(*app, shell), "[]") << link;
    }
}

// A running copy stopped by a signal (or hung) holds the folder and its
// socket takes connections, but nobody reads them: the later launch says so
// and what to do instead of waiting on.
TEST(SingleInstance, ALaunchAgainstAFrozenCopySaysItDoesNotAnswer) {
    using namespace std::chrono_literals;
    kelvo::testing::TempDir dir;
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    // The running copy is a process of its own, so that it can be stopped.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto claimed = InstanceClaim::claim(data, {});
        if (!claimed || !claimed->lock) ::_exit(3);
        claimed->lock->serve([](std::vector<std::string>) {});
        for (;;) ::pause();
    }
    struct EndHolder {
        pid_t pid;
        ~EndHolder() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } end{holder};
    // Answering: a launch hands over to it (it may still be starting).
    bool answered = false;
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        auto launch = InstanceClaim::claim(data, {});
        ASSERT_TRUE(launch) << error_message(launch.error());
        // A launch that took the folder means the holder has not yet.
        if (launch->lock) {
            launch->lock.reset();
            std::this_thread::sleep_for(50ms);
            continue;
        }
        answered = true;
    }
    ASSERT_TRUE(answered) << "the running copy never took a hand-over";

    ASSERT_EQ(::kill(holder, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));

    auto second = std::async(std::launch::async, [&] { return InstanceClaim::claim(data, {"kelvo://x"}); });
    // The bound is the wait's: the launch gives up well before it.
    const bool ended = second.wait_for(30s) == std::future_status::ready;
    if (!ended) ::kill(holder, SIGKILL);  // lets the launch go on, to the end of the test
    ASSERT_TRUE(ended) << "the launch was still waiting on the stopped copy 30 s later";
    auto refused = second.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InUse);
    EXPECT_EQ(error_message(refused.error()),
              "Kelvo is already running on the data folder " + data.string() +
                  " and does not answer: it may be stopped or hung. Bring that copy back, or end it (its "
                  "process), then start Kelvo again");
}

TEST(SingleInstance, DeepDataFolderStillHandsOver) {
    kelvo::testing::TempDir dir;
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
}  // namespace kelvo::app::application
