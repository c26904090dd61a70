/*
 * Drives a DevhostShell through its bridge calls, with peers that record frames instead of using a
 * socket and an application that knows one command. Calls go in through bridge_call, and the tests
 * compare the exact frames each peer was handed and the window operations the shell logged. The
 * io_context is never run: everything tested here is answered directly on the calling thread.
 */
#include "app/shell/devhost/devhost_shell.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::app::shell::devhost {
namespace {

// All three send methods append to one vector, so a test can check the order across text, answer
// and binary frames. The "binary:" mark tells binary frames from text; stream numbers are ignored.
class RecordingPeer : public BridgePeer {
  public:
    void send_text(std::string payload, std::uint32_t) override { sent.push_back(std::move(payload)); }
    void send_answer(std::string payload) override { sent.push_back(std::move(payload)); }
    void send_binary(std::string payload, std::uint32_t) override { sent.push_back("binary:" + payload); }
    void close(std::uint16_t, std::string) override { closed = true; }
    std::vector<std::string> sent;
    bool closed = false;
};

// Knows one command, "echo_channel": sends "1" and "2" into the channel named
// by its argument through the shell it was handed, then resolves.
class FakeApplication : public app::application::Application {
  public:
    bool invoke(shell::Call& call, shell::WindowShell& shell) override {
        // Counted before the name is checked, so a command this application declines counts too.
        // That is how RoutesByName tells a call that reached the application from one stopped
        // earlier.
        ++calls;
        if (call.command != "echo_channel") return false;
        // Expects JSON arguments with an unsigned "channel": std::get throws for a raw payload,
        // and a missing key would dereference null.
        const auto& args = std::get<json::Value>(call.payload);
        const auto id = static_cast<std::uint32_t>(args.find("channel")->as_uint());
        shell.channel_send(id, "1");
        // The newline inside the data shows that only the first newline of a binary frame ends its
        // header; the rest is content.
        const std::uint8_t out[] = {'o', '\n', 'k'};
        shell.channel_send_bytes(id, out);
        shell.channel_send(id, "2");
        call.reply->resolve("null");
        return true;
    }
    Result<void> setup(shell::WindowShell&) override { return {}; }
    void on_exit() override {}
    const state::Platform& platform() const override { return platform_; }
    state::Platform platform_;
    int calls = 0;
};

shell::IncomingCall make_call(std::uint64_t id, std::string command, json::Value args = json::Object{}) {
    return {id, std::move(command), std::move(args)};
}

class DevhostShellTest : public ::testing::Test {
  protected:
    asio::io_context io_;
    FakeApplication app_;
    // Declared after io_ and app_ because it is built from both, and members are initialised in
    // declaration order.
    DevhostShell shell_{io_, &app_};
    // The fixture holds the owning pointers. The shell keeps only weak ones, so a peer not held
    // here would vanish and its frames be dropped.
    std::shared_ptr<RecordingPeer> a_ = std::make_shared<RecordingPeer>();
    std::shared_ptr<RecordingPeer> b_ = std::make_shared<RecordingPeer>();

    void SetUp() override {
        shell_.bridge_opened(a_);
        shell_.bridge_opened(b_);
    }
};

TEST_F(DevhostShellTest, ChannelMessagesGoToThePageThatMadeTheCall) {
    shell_.bridge_call(a_, make_call(1, "echo_channel", json::Object{{"channel", json::Value(5)}}));
    // Output bytes go as a binary frame, in order with the JSON messages.
    EXPECT_EQ(a_->sent, (std::vector<std::string>{R"({"type":"channel","channel":5,"message":1})",
                                                  "binary:"
                                                  R"({"type":"bytes","channel":5})"
                                                  "\no\nk",
                                                  R"({"type":"channel","channel":5,"message":2})",
                                                  R"({"type":"resolve","id":1,"value":null})"}));
    // b_ is open as well, so an empty record shows that channel messages are not broadcast.
    EXPECT_TRUE(b_->sent.empty());
}

TEST_F(DevhostShellTest, EventsReachEveryOpenPage) {
    // b_ itself stays alive, so it is its removal from the live pages, not an expired pointer,
    // that must stop the event.
    shell_.bridge_closed(b_);
    shell_.emit("vault-changed", json::Value(nullptr));
    EXPECT_EQ(a_->sent,
              (std::vector<std::string>{R"({"type":"event","event":"vault-changed","payload":null})"}));
    EXPECT_TRUE(b_->sent.empty());
}

// A test sets the next file dialog's answer; the dialog gives it once, then
// answers as cancelled again, and the options the page asked with are kept.
TEST_F(DevhostShellTest, FileDialogGivesTheAnswerATestSetOnce) {
    // Clears the record first, so at(0) is the answer to this very call, and throws if there was
    // none.
    const auto ask = [&](std::uint64_t id) {
        a_->sent.clear();
        shell_.bridge_call(
            a_, make_call(id, "plugin:dialog|open",
                          json::Object{{"options", json::Object{{"directory", json::Value(false)}}}}));
        return a_->sent.at(0);
    };
    EXPECT_EQ(ask(1), R"({"type":"resolve","id":1,"value":null})");
    shell_.bridge_call(
        a_, make_call(2, "plugin:devhost|dialog_answer", json::Object{{"answer", json::Value("/tmp/f")}}));
    EXPECT_EQ(ask(3), R"({"type":"resolve","id":3,"value":"/tmp/f"})");
    // The answer set by call 2 was used up by call 3, so this dialog is cancelled again.
    EXPECT_EQ(ask(4), R"({"type":"resolve","id":4,"value":null})");
    a_->sent.clear();
    // Sent without an answer, this only reads the log: the three dialogs from calls 1, 3 and 4,
    // with the options of each.
    shell_.bridge_call(a_, make_call(5, "plugin:devhost|dialog_answer"));
    EXPECT_EQ(
        a_->sent.at(0),
        R"({"type":"resolve","id":5,"value":[{"command":"plugin:dialog|open","options":{"directory":false}},)"
        R"({"command":"plugin:dialog|open","options":{"directory":false}},)"
        R"({"command":"plugin:dialog|open","options":{"directory":false}}]})");
}

// app_calls is the number of times the application was asked. Only the plain name "nope" gets that
// far; plugin and devhost names are settled in the shell, even when the result is a rejection.
TEST_F(DevhostShellTest, RoutesByName) {
    struct Case {
        std::string command;
        std::string answer;
        int app_calls;
    };
    const std::vector<Case> cases = {
        {"nope", R"({"type":"reject","id":1,"error":"Command nope not found"})", 1},
        {"plugin:window|set_title",
         R"({"type":"reject","id":1,"error":"Command plugin:window|set_title not allowed by ACL"})", 0},
        {"plugin:window|minimize", R"({"type":"resolve","id":1,"value":null})", 0},
        {"plugin:window|is_maximized", R"({"type":"resolve","id":1,"value":false})", 0},
        {"plugin:devhost|nope", R"({"type":"reject","id":1,"error":"Command plugin:devhost|nope not found"})",
         0},
    };
    for (const auto& c : cases) {
        a_->sent.clear();
        app_.calls = 0;
        shell_.bridge_call(a_, make_call(1, c.command));
        // Must be an ASSERT: the next line indexes the first frame, which does not exist if
        // nothing was sent.
        ASSERT_EQ(a_->sent.size(), 1u) << c.command;
        EXPECT_EQ(a_->sent[0], c.answer);
        EXPECT_EQ(app_.calls, c.app_calls) << c.command;
    }
    // The refused "set_title" and the "is_maximized" query leave no trace in the log.
    EXPECT_EQ(shell_.window_ops(), std::vector<std::string>{"minimize"});
}

TEST_F(DevhostShellTest, WithoutAnApplicationEveryProgramCommandIsUnknown) {
    DevhostShell bare(io_, nullptr);
    bare.bridge_opened(a_);
    bare.bridge_call(a_, make_call(4, "links_take"));
    EXPECT_EQ(
        a_->sent,
        (std::vector<std::string>{R"({"type":"reject","id":4,"error":"Command links_take not found"})"}));
}

TEST_F(DevhostShellTest, WindowOperationsAreRecordedInOrder) {
    for (const char* op : {"plugin:window|minimize", "plugin:window|toggle_maximize",
                           "plugin:window|is_maximized", "plugin:window|close"})
        shell_.bridge_call(a_, make_call(1, op));
    // Comes from the application's side, not a page, yet lands in the same log after the page's
    // operations. "is_maximized" is a query and is missing from it.
    shell_.window_op("main", shell::WindowOp::Show);
    EXPECT_EQ(shell_.window_ops(),
              (std::vector<std::string>{"minimize", "toggle_maximize", "close", "show"}));
    EXPECT_EQ(shell_.window_ops_json(), R"(["minimize","toggle_maximize","close","show"])");
    // The query after the toggle saw the window maximised.
    EXPECT_EQ(a_->sent[2], R"({"type":"resolve","id":1,"value":true})");
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
