#include "app/sessions/session_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/task_runtime.h"
#include "app/sessions/flow.h"

namespace kelvo::app::sessions {
namespace {

constexpr std::uint32_t events_id = 1;
constexpr std::uint32_t output_id = 2;

// Both channels' messages in the one order they were sent: "o:<bytes>" or "e:<json>".
class RecordingSink final : public shell::ChannelSink {
  public:
    void channel_send(std::uint32_t id, std::string json_text) override { record(id, std::move(json_text)); }
    void channel_send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) override {
        record(id, std::string(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::size_t> output_sizes() {
        std::vector<std::size_t> sizes;
        for (const auto& m : messages())
            if (m.starts_with("o:")) sizes.push_back(m.size() - 2);
        return sizes;
    }

  private:
    void record(std::uint32_t id, std::string text) {
        std::lock_guard lock(mutex_);
        messages_.push_back((id == output_id ? "o:" : "e:") + text);
    }
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

std::vector<std::uint8_t> chunk(std::size_t size, char fill) {
    return std::vector<std::uint8_t>(size, fill);
}

// A fake session: the test queues its messages, then runs the pump to idle on
// its own thread, so what was waiting side by side is exactly known.
class PumpTest : public ::testing::Test {
  protected:
    void start() {
        auto channel = message_channel(1);
        sender = std::move(channel.sender);
        TerminalChannels channels{shell::Channel(sink, events_id), shell::Channel(sink, output_id)};
        PumpHooks hooks;
        hooks.remember = [this](ssh::RememberedSecret) { trail.push_back("remember"); };
        hooks.connected = [this] {
            trail.push_back("connected-hook, events so far " + std::to_string(sink->messages().size()));
        };
        hooks.ended = [this] { trail.push_back("ended"); };
        session_pump(io.get_executor(), std::move(channel.receiver), channels, std::move(hooks));
    }
    void run() {
        io.restart();
        io.poll();
    }

    asio::io_context io;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    MessageSender sender;
    std::vector<std::string> trail;
};

TEST_F(PumpTest, MergesWaitingChunksWhileTheMessageHoldsAtMostTheLimit) {
    struct Case {
        const char* name;
        std::vector<std::size_t> chunks;
        std::vector<std::size_t> messages;
    };
    const std::vector<Case> cases = {
        {"a lone chunk goes out alone", {100}, {100}},
        {"small chunks fill a message past the limit by the last one",
         std::vector<std::size_t>(100, 10'000),
         {270'000, 270'000, 270'000, 190'000}},
        {"exactly the limit still takes the next chunk", {262'143, 1, 5}, {262'144, 5}},
        {"one byte over the limit takes nothing more", {262'144, 1, 5}, {262'144, 6}},
        {"a chunk larger than the limit is not split", {1'000'000, 3}, {1'000'000, 3}},
    };
    for (const auto& c : cases) {
        sink = std::make_shared<RecordingSink>();
        start();
        std::string expected;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            char fill = static_cast<char>('a' + i % 26);
            sender.output(chunk(c.chunks[i], fill));
            expected.append(c.chunks[i], fill);
        }
        run();
        EXPECT_EQ(sink->output_sizes(), c.messages) << c.name;
        std::string got;
        for (const auto& m : sink->messages()) got += m.substr(2);
        EXPECT_EQ(got, expected) << c.name << ": bytes out of order";
        sender = MessageSender();
        run();
    }
}

TEST_F(PumpTest, NeverMergesAcrossAnEventOrASecret) {
    start();
    sender.output(chunk(3, 'a'));
    sender.event(payload::EventLog{payload::LogShellOpening{}});
    sender.output(chunk(2, 'b'));
    sender.output(chunk(2, 'c'));
    sender.remember(ssh::RememberPassword{"pw"});
    sender.output(chunk(1, 'd'));
    run();
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{
                                    "o:aaa",
                                    R"(e:{"type":"log","entry":{"code":"shell_opening"}})",
                                    "o:bbcc",
                                    "o:d",
                                }));
    EXPECT_EQ(trail, std::vector<std::string>{"remember"});
}

TEST_F(PumpTest, ClosedIsTheLastThingSentAndEndsThePumpOnce) {
    start();
    sender.event(payload::EventConnected{});
    sender.output(chunk(2, 'x'));
    sender.event(payload::EventClosed{payload::CloseReason::Exited, 3, std::nullopt});
    // An agent channel that outlived the session: discarded.
    sender.event(payload::EventAgentUsed{"late"});
    sender.output(chunk(2, 'y'));
    run();
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{
                                    R"(e:{"type":"connected"})",
                                    "o:xx",
                                    R"(e:{"type":"closed","reason":"exited","exit_status":3,"error":null})",
                                }));
    EXPECT_EQ(trail, (std::vector<std::string>{"connected-hook, events so far 0", "ended"}));
    sender = MessageSender();
    run();
    EXPECT_EQ(trail.size(), 2u);
}

TEST_F(PumpTest, AChannelThatEndsWithoutClosedStillEndsThePump) {
    start();
    sender.output(chunk(4, 'z'));
    run();
    EXPECT_TRUE(trail.empty());
    sender = MessageSender();
    run();
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"o:zzzz"});
    EXPECT_EQ(trail, std::vector<std::string>{"ended"});
}

// A window's side that hands output on only when the test says, as a bridge
// whose page reads slowly does.
class SlowSink final : public shell::ChannelSink {
  public:
    void channel_send(std::uint32_t id, std::string json_text) override { inner.channel_send(id, json_text); }
    void channel_send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) override {
        inner.channel_send_bytes(id, bytes);
    }
    void when_output_taken(std::uint32_t id, std::function<void()> ready) override {
        EXPECT_EQ(id, output_id);
        waiting.push_back(std::move(ready));
    }
    // Hands on what was sent; false when nobody waited for it.
    bool take() {
        if (waiting.empty()) return false;
        auto ready = std::move(waiting.front());
        waiting.erase(waiting.begin());
        ready();
        return true;
    }
    RecordingSink inner;
    std::vector<std::function<void()>> waiting;
};

// Output the window's side still holds keeps what follows in the session's
// queue (which holds the session's reader back), so that the bytes wait in
// one place: the next message goes only once the last was handed on, and an
// event still keeps its place between two outputs.
TEST_F(PumpTest, OutputWaitsForTheWindowsSideToTakeTheLast) {
    auto slow = std::make_shared<SlowSink>();
    auto channel = message_channel(1);
    sender = std::move(channel.sender);
    session_pump(io.get_executor(), std::move(channel.receiver),
                 TerminalChannels{shell::Channel(slow, events_id), shell::Channel(slow, output_id)}, {});
    sender.output(chunk(3, 'a'));
    run();
    sender.event(payload::EventLog{payload::LogShellOpening{}});
    sender.output(chunk(2, 'b'));
    sender.output(chunk(1, 'c'));
    run();
    EXPECT_EQ(slow->inner.messages(), std::vector<std::string>{"o:aaa"});
    EXPECT_EQ(sender.queued_output(), 3u) << "the rest waits in the session's queue";

    ASSERT_TRUE(slow->take());
    run();
    EXPECT_EQ(slow->inner.messages(), (std::vector<std::string>{
                                          "o:aaa",
                                          R"(e:{"type":"log","entry":{"code":"shell_opening"}})",
                                          "o:bbc",
                                      }));
    ASSERT_TRUE(slow->take());
    run();
    EXPECT_FALSE(slow->take()) << "no output was sent that was not waited for";
}

// A producer on its own thread against the pump on the runtime: nothing is
// lost or reordered at the moments the pump goes idle and is woken again.
TEST(SessionPump, DeliversAConcurrentStreamInOrder) {
    runtime::TaskRuntime runtime(2, 1);
    auto sink = std::make_shared<RecordingSink>();
    auto channel = message_channel(1);
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    PumpHooks hooks;
    hooks.ended = [&] {
        std::lock_guard lock(mutex);
        done = true;
        done_cv.notify_all();
    };
    session_pump(runtime.io().get_executor(), std::move(channel.receiver),
                 TerminalChannels{shell::Channel(sink, events_id), shell::Channel(sink, output_id)},
                 std::move(hooks));
    std::string expected;
    std::thread producer([&, sender = std::move(channel.sender)] {
        for (int i = 0; i < 20'000; ++i) {
            std::string piece = std::to_string(i) + ",";
            expected += piece;
            sender.output(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
            if (i % 1000 == 999) sender.event(payload::EventLog{payload::LogShellReady{}});
        }
    });
    producer.join();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done_cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    }
    std::string got;
    int events = 0;
    for (const auto& m : sink->messages()) {
        if (m.starts_with("o:"))
            got += m.substr(2);
        else
            ++events;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(events, 20);
}

TEST(FlowCounter, AcknowledgesNeverBelowZeroAndHoldsOnlyAboveTheLimit) {
    int wakes = 0;
    FlowCounter flow([&] { ++wakes; });
    flow.add(10);
    flow.ack(4);
    EXPECT_EQ(flow.unacked(), 6u);
    flow.ack(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(flow.unacked(), 0u);
    EXPECT_EQ(wakes, 2);

    for (std::uint64_t limit : {session_unacked_limit, local_unacked_limit}) {
        FlowCounter counter;
        counter.add(limit);
        EXPECT_FALSE(counter.held(limit)) << limit;
        counter.add(1);
        EXPECT_TRUE(counter.held(limit)) << limit;
        counter.reset();
        EXPECT_FALSE(counter.held(limit)) << limit;
    }
}

// The session's own thread hands the pump its messages, and may do so while
// the application's runtime is going away: the context that is gone is never
// reached into (the address sanitizer sees the use of its freed scheduler).
TEST(SessionPump, AMessageAfterItsContextEndedReachesNothing) {
    auto channel = message_channel(1);
    auto sink = std::make_shared<RecordingSink>();
    {
        asio::io_context io;
        session_pump(io.get_executor(), std::move(channel.receiver),
                     TerminalChannels{shell::Channel(sink, events_id), shell::Channel(sink, output_id)}, {});
        io.poll();  // the pump finds nothing and waits for the next message
    }
    std::thread([&] { channel.sender.output(chunk(10, 'a')); }).join();
    EXPECT_TRUE(sink->messages().empty());
}

}  // namespace
}  // namespace kelvo::app::sessions
