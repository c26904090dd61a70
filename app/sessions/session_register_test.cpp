/*
 * Drives registered sessions through the session commands, checking which calls reach the backend
 * and which error code comes back. open() registers a recording backend under a fresh id and keeps
 * the sending end of its message channel; a closed event, or dropping that sender, ends the
 * session's messages. The io_context has no thread of its own, so work posted to it runs only
 * inside pump().
 */
#include "app/sessions/session_register.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/sessions/session_commands.h"
#include "app/sessions/terminal_backend.h"
#include "tests/temp_dir.h"

namespace kelvo::app::sessions {
namespace {

// Stands in for an SSH session's task: records what the commands ask of it.
class FakeBackend final : public TerminalBackend {
  public:
    Result<void> write(std::string bytes) override { return note("write " + bytes); }
    Result<void> resize(std::uint32_t cols, std::uint32_t rows) override {
        return note("resize " + std::to_string(cols) + "x" + std::to_string(rows));
    }
    void ack(std::uint64_t bytes) override { (void)note("ack " + std::to_string(bytes)); }
    void close() override { (void)note("close"); }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // Succeeds whatever the call, so an error code seen in a test comes from the command or the
    // registry, not from the backend.
    Result<void> note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return {};
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class NullSink final : public shell::ChannelSink {
  public:
    void channel_send(std::uint32_t, std::string) override {}
    void channel_send_bytes(std::uint32_t, std::span<const std::uint8_t>) override {}
};

class SessionRegistryTest : public ::testing::Test {
  protected:
    struct Live {
        std::uint64_t id;
        std::shared_ptr<FakeBackend> backend;
        MessageSender sender;
    };

    Live open() {
        auto backend = std::make_shared<FakeBackend>();
        const auto id = state.session_id_take();
        auto channel = message_channel(id);
        auto handle = std::make_shared<state::SessionHandle>(
            state::SessionHandle{backend, std::make_shared<ssh::SessionShared>()});
        auto sink = std::make_shared<NullSink>();
        session_register(state, id, io.get_executor(), handle, std::move(channel.receiver),
                         TerminalChannels{shell::Channel(sink, 1), shell::Channel(sink, 2)}, {});
        return {id, backend, std::move(channel.sender)};
    }
    void pump() {
        // A poll() that runs out of work leaves the context stopped, and without restart() the
        // next one would return at once.
        io.restart();
        io.poll();
    }
    static std::string code(const Result<void>& r) {
        return r ? "ok" : std::string(error_code(r.error().kind()));
    }

    // Members are destroyed in reverse order: `io` drops its pending handlers while `state` still
    // exists, and the directory outlives the state built on it.
    kelvo::testing::TempDir dir;
    state::AppState state{dir / "data"};
    asio::io_context io;
};

TEST_F(SessionRegistryTest, CommandsReachALiveSessionUntilItReportsItsEnd) {
    auto s = open();
    EXPECT_EQ(s.id, 1u);
    EXPECT_EQ(code(session_write(state, s.id, "ls\r")), "ok");
    // The session task bounds the size itself.
    EXPECT_EQ(code(session_resize(state, s.id, 0, 5000)), "ok");
    EXPECT_EQ(code(session_ack(state, s.id, 5)), "ok");
    // The session is live but its new SessionShared has no prompt 1 waiting, hence not_found; once
    // the session is gone the same call gives session_closed.
    EXPECT_EQ(code(session_reply(state, s.id, 1, payload::PromptCancel{})), "not_found");
    EXPECT_EQ(s.backend->calls(), (std::vector<std::string>{"write ls\r", "resize 0x5000", "ack 5"}));

    s.sender.event(payload::EventClosed{payload::CloseReason::Lost, std::nullopt, std::nullopt});
    pump();
    // The pump has forwarded `closed`: the id is gone.
    EXPECT_EQ(code(session_write(state, s.id, "x")), "session_closed");
    EXPECT_EQ(code(session_reply(state, s.id, 1, payload::PromptCancel{})), "session_closed");
    // Closing an id that is no longer registered still succeeds, unlike a write or a reply to it.
    EXPECT_EQ(code(session_close(state, s.id)), "ok");
    EXPECT_EQ(s.backend->calls().size(), 3u) << "a forgotten session is not closed again";
}

TEST_F(SessionRegistryTest, CloseRemovesTheSessionBeforeTellingIt) {
    auto first = open();
    auto second = open();
    EXPECT_EQ(second.id, first.id + 1);

    // No pump() runs before the write below, so it is the close itself that removes the entry.
    EXPECT_EQ(code(session_close(state, first.id)), "ok");
    EXPECT_EQ(first.backend->calls(), std::vector<std::string>{"close"});
    EXPECT_EQ(code(session_write(state, first.id, "x")), "session_closed");
    // Its pump ends later and finds nothing to remove.
    first.sender = MessageSender();
    pump();

    EXPECT_EQ(code(session_close_all(state)), "ok");
    EXPECT_EQ(second.backend->calls(), std::vector<std::string>{"close"});
    EXPECT_EQ(code(session_resize(state, second.id, 80, 24)), "session_closed");
    // Ends the second session's messages too, so that its pump can finish before the fixture is
    // torn down.
    second.sender = MessageSender();
    pump();
}

}  // namespace
}  // namespace kelvo::app::sessions
