/*
 * Runs the session commands through the application's dispatcher against real sh processes and
 * compares the answers as strings. Terminals send their events and output to numbered channels on
 * a fake window shell, which records the messages, and the helpers pick them apart by channel id.
 * Since shells run on their own time, the tests wait for a message to appear before they go on.
 * The fixture counts the terminals it opened, and the teardown waits for as many close events.
 */
#include "app/sessions/session_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/sessions/flow.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"

namespace kelvo::app::sessions {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::CallRecord;
using Messages = std::vector<std::pair<std::uint32_t, std::string>>;

constexpr std::uint32_t events_id = 1;
// The largest 32-bit value, so opening a terminal also covers the top of the channel id range.
// Both ids must match the ones written out in open_local.
constexpr std::uint32_t output_id = 4294967295u;
constexpr const char* session_closed =
    R"(reject {"code":"session_closed","detail":null,"message":"the session is closed"})";

std::string outcome(const CallRecord& record) {
    if (record.resolved) return "resolve " + record.value;
    return "reject " + json::write_compact(record.error);
}

// Joins the pieces in order, because a shell's output can be split between messages at any point.
std::string output_of(const Messages& messages) {
    std::string out;
    for (const auto& [id, text] : messages)
        if (id == output_id) out += text;
    return out;
}

std::vector<std::string> events_of(const Messages& messages) {
    std::vector<std::string> events;
    for (const auto& [id, text] : messages)
        if (id == events_id) events.push_back(text);
    return events;
}

// Counts over all messages recorded so far, so a terminal that closed early in a test still counts
// at its end.
std::size_t closed_count(const Messages& messages) {
    std::size_t n = 0;
    for (const auto& event : events_of(messages))
        if (event.find(R"("type":"closed")") != std::string::npos) ++n;
    return n;
}

// The session commands as the page calls them, against real local shells.
class SessionCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The page's local shell here is a plain sh (no PowerShell on the test machine).
        ::setenv("SHELL", "/bin/sh", 1);
        app = application::Application::create({.data_dir = dir / "data"});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }
    void TearDown() override {
        // Every shell ends before the window shell its channels borrow goes.
        call("session_close_all", "{}");
        // At least, not exactly: the count includes terminals that ended during the test itself.
        EXPECT_TRUE(
            shell.wait_channel_messages([&](const Messages& m) { return closed_count(m) >= opened; }, 20s));
    }

    std::string call(std::string name, std::string_view args) {
        auto value = json::parse_value(args);
        EXPECT_TRUE(value) << args;
        std::shared_ptr<CallRecord> record;
        {
            // Arguments that don't parse are replaced by a default JSON value, so the failure is
            // reported above and the test goes on.
            auto delivered = kelvo::testing::make_call(name, value ? *value : json::Value(), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        EXPECT_TRUE(record->wait_done()) << name << " was never answered";
        return outcome(*record);
    }

    // Returns 0 when the open fails, which is no terminal's id here since the first one is 1. Only
    // a successful open raises the counter; otherwise the teardown would wait for a close event
    // that can't come.
    std::uint64_t open_local(std::string_view size = R"("cols":80,"rows":24)") {
        auto answer =
            call("local_terminal",
                 "{" + std::string(size) + R"(,"events":"__CHANNEL__:1","output":"__CHANNEL__:4294967295"})");
        EXPECT_TRUE(answer.starts_with("resolve ")) << answer;
        if (!answer.starts_with("resolve ")) return 0;
        ++opened;
        return std::stoull(answer.substr(8));
    }

    // The extra text must begin with its own comma: id 3 with ,"data":"x" gives
    // {"id":3,"data":"x"}.
    std::string id_args(std::uint64_t id, std::string_view more = "") {
        return R"({"id":)" + std::to_string(id) + std::string(more) + "}";
    }

    kelvo::testing::TempDir dir;
    kelvo::testing::FakeWindowShell shell;
    // Declared after the window shell and the directory, so it is destroyed before them.
    std::unique_ptr<application::Application> app;
    // Close events the teardown expects on the first events channel. A test that moves a terminal
    // to other channels must lower it by one.
    std::size_t opened = 0;
};

// No terminal is opened, so 77 is unknown to both registries. Commands that need a terminal
// reject, while ack and the closing commands resolve. The ack carries the largest 64-bit value, to
// show that it is parsed and not refused.
TEST_F(SessionCommandsTest, UnknownIdsGetTheirCommandsAnswers) {
    struct Case {
        const char* command;
        const char* args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"session_write", R"({"id":77,"data":"ls\n"})", session_closed},
        {"session_resize", R"({"id":77,"cols":0,"rows":0})", session_closed},
        {"session_reply", R"({"id":77,"promptId":1,"reply":{"kind":"cancel"}})", session_closed},
        {"session_ack", R"({"id":77,"bytes":18446744073709551615})", "resolve null"},
        {"session_close", R"({"id":77})", "resolve null"},
        {"session_close_all", "{}", "resolve null"},
        {"session_close_all", R"({"keep":[77]})", "resolve null"},
        {"session_attach", R"({"id":77,"events":"__CHANNEL__:5","output":"__CHANNEL__:6"})", session_closed},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;
}

TEST_F(SessionCommandsTest, ALocalTerminalRunsUntilItsShellExits) {
    // Neither size is usable as given, yet the open must succeed, because a local terminal clamps
    // the size itself.
    const std::uint64_t id = open_local(R"("cols":0,"rows":5000)");
    ASSERT_EQ(id, 1u);
    // `connected` went out before the id came back.
    auto first = shell.channel_messages();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), (std::pair<std::uint32_t, std::string>{events_id, R"({"type":"connected"})"}));

    // The terminal echoes the typed line with the variable's name in it, so the text with the
    // value filled in can only be the shell's own output.
    EXPECT_EQ(call("session_write", id_args(id, R"(,"data":"echo \"[$TERM_PROGRAM]\"\n")")), "resolve null");
    EXPECT_TRUE(shell.wait_channel_messages([](const Messages& m) {
        return output_of(m).find("[Kelvo]\r\n") != std::string::npos;
    })) << output_of(shell.channel_messages());

    EXPECT_EQ(call("session_resize", id_args(id, R"(,"cols":0,"rows":5000)")), "resolve null");
    EXPECT_EQ(call("session_ack", id_args(id, R"(,"bytes":18446744073709551615)")), "resolve null");
    // A local terminal asks nothing.
    EXPECT_EQ(call("session_reply", id_args(id, R"(,"promptId":1,"reply":{"kind":"cancel"})")),
              session_closed);

    // The shell ends by itself here, so its exit status must reach the close event.
    EXPECT_EQ(call("session_write", id_args(id, R"(,"data":"exit 3\n")")), "resolve null");
    ASSERT_TRUE(shell.wait_channel_messages([](const Messages& m) { return closed_count(m) == 1; }));
    auto events = events_of(shell.channel_messages());
    EXPECT_EQ(events.back(), R"({"type":"closed","reason":"exited","exit_status":3,"error":null})");
    // One connected and one closed: the resize, the ack and the refused reply added no events.
    EXPECT_EQ(events.size(), 2u);

    // The reader unregisters the terminal right after `closed`.
    std::string late;
    // A write in the short gap before the terminal is unregistered may still resolve, so it is
    // tried up to 200 times, 10 ms apart, or about two seconds of pauses.
    for (int i = 0; i < 200; ++i) {
        late = call("session_write", id_args(id, R"(,"data":"ls\n")"));
        if (late != "resolve null") break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(late, session_closed);
    EXPECT_EQ(call("session_resize", id_args(id, R"(,"cols":80,"rows":24)")), session_closed);
    // Closing a terminal that has already gone still succeeds.
    EXPECT_EQ(call("session_close", id_args(id)), "resolve null");
}

// Dropped paths are quoted for the shell a local terminal runs, so the page
// asks which one it is.
TEST_F(SessionCommandsTest, ALocalTerminalNamesItsShell) {
    const std::uint64_t id = open_local();
    EXPECT_EQ(call("session_shell", id_args(id)), R"(resolve "sh")");
    // The next id has not been given out, so it stands for an unknown terminal.
    EXPECT_EQ(call("session_shell", id_args(id + 1)), session_closed);
}

// A page loaded again keeps the terminals its tabs come back to and ends the
// rest; a kept one goes on with its shell on the new page's channels.
TEST_F(SessionCommandsTest, AKeptTerminalGoesOnOnTheChannelsAttached) {
    const std::uint64_t kept = open_local();
    const std::uint64_t other = open_local();
    // The shell replaces $$ with its process id, which identifies this very shell later on.
    EXPECT_EQ(call("session_write", id_args(kept, R"(,"data":"echo pid-$$\n")")), "resolve null");
    std::string pid;
    ASSERT_TRUE(shell.wait_channel_messages([&](const Messages& m) {
        // The prompt may come before or after the typed line's echo.
        std::smatch found;
        const std::string out = output_of(m);
        // The echoed command has no digit after "pid-", so only the result matches. The carriage
        // return makes sure the whole number has arrived and not just its first digits.
        if (!std::regex_search(out, found, std::regex(R"(pid-(\d+)\r)"))) return false;
        pid = found[1].str();
        return true;
    })) << output_of(shell.channel_messages());

    EXPECT_EQ(call("session_close_all", R"({"keep":[)" + std::to_string(kept) + "]}"), "resolve null");
    ASSERT_TRUE(shell.wait_channel_messages([](const Messages& m) { return closed_count(m) == 1; }));
    EXPECT_EQ(call("session_shell", id_args(other)), session_closed);

    constexpr std::uint32_t new_events = 5, new_output = 6;
    EXPECT_EQ(call("session_attach", id_args(kept, R"(,"events":"__CHANNEL__:5","output":"__CHANNEL__:6")")),
              "resolve null");
    // Messages from this index on were sent after the attach and must all be on the new channels.
    const std::size_t before = shell.channel_messages().size();
    // The process id shows whether the same shell answers, and status 4 marks the end of this one.
    EXPECT_EQ(call("session_write", id_args(kept, R"(,"data":"echo again-$$; exit 4\n")")), "resolve null");
    const auto on = [](const Messages& m, std::uint32_t channel) {
        std::string text;
        for (const auto& [id, message] : m)
            if (id == channel) text += message;
        return text;
    };
    ASSERT_TRUE(shell.wait_channel_messages([&](const Messages& m) {
        return on(m, new_events).find(R"("exit_status":4)") != std::string::npos;
    })) << on(shell.channel_messages(), new_output);
    const Messages all = shell.channel_messages();
    // An equal process id proves that attaching kept the running shell and did not start another.
    EXPECT_NE(on(all, new_output).find("again-" + pid + "\r\n"), std::string::npos)
        << "not the same shell: " << on(all, new_output);
    for (std::size_t i = before; i < all.size(); ++i)
        EXPECT_TRUE(all[i].first == new_events || all[i].first == new_output)
            << "the old channels still got " << all[i].second;
    // Its `closed` went to the new page's channel, not the one the teardown counts.
    --opened;
}

// What a page reload does: its first call closes everything the last page
// left open, here a shell held back by unacknowledged output, and returns.
TEST_F(SessionCommandsTest, CloseAllEndsEveryLocalTerminalAtOnce) {
    const std::uint64_t first = open_local();
    const std::uint64_t second = open_local();
    EXPECT_EQ(second, first + 1) << "ids come from one counter";
    // With the hangup signal ignored, closing has to end the shell in some stronger way. The yes
    // command prints without end, and nothing here acknowledges its output.
    EXPECT_EQ(call("session_write", id_args(first, R"(,"data":"trap '' HUP; yes\n")")), "resolve null");
    // Waits until more than the limit is unacknowledged, so the close meets a terminal whose
    // output is being held back.
    ASSERT_TRUE(shell.wait_channel_messages(
        [](const Messages& m) { return output_of(m).size() > local_unacked_limit; }, 30s));

    EXPECT_EQ(call("session_close_all", "{}"), "resolve null");
    ASSERT_TRUE(shell.wait_channel_messages([](const Messages& m) { return closed_count(m) == 2; }, 20s));
    // The connected events are skipped. Both shells were ended from outside, so their status is
    // null, unlike the 3 of a shell that exits by itself.
    for (const auto& event : events_of(shell.channel_messages())) {
        if (event.find("closed") != std::string::npos) {
            EXPECT_EQ(event, R"({"type":"closed","reason":"exited","exit_status":null,"error":null})");
        }
    }
    // No retry is needed here, as closing everything took both ids out of the registry before it
    // answered.
    for (auto id : {first, second})
        EXPECT_EQ(call("session_write", id_args(id, R"(,"data":"x")")), session_closed);
}

}  // namespace
}  // namespace kelvo::app::sessions
