// Channel back-pressure: an inbox nobody reads holds at most its bound, the
// server is made to wait instead of the process buffering, and reading again
// brings every byte in order, the channel's end after its data. Against a
// real OpenSSH server, plus the inbox on its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/connection.h"
#include "core/ssh/exec.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::ssh {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::SshKeyType;
using kelvo::testing::TempDir;
using testing::read_text_file;
using testing::Recorder;

TEST(ChannelInbox, BoundsDataAndCallsTheFillerBackAtHalf) {
    ChannelInbox inbox(10);
    int woken = 0;
    inbox.on_room([&] { ++woken; });

    EXPECT_EQ(inbox.offer(ChannelMessage::Kind::Data, "abcdef"), 6u);
    EXPECT_EQ(inbox.offer(ChannelMessage::Kind::Stderr, "ghijkl"), 4u);  // room for 4 only
    EXPECT_EQ(inbox.offer(ChannelMessage::Kind::Data, "x"), 0u);
    EXPECT_EQ(inbox.held_bytes_for_tests(), 10u);
    // Control messages take no room.
    inbox.push({ChannelMessage::Kind::ExitStatus, {}, 3});

    // 4 bytes left after the first message: not yet half the bound empty.
    EXPECT_EQ(inbox.next().message->bytes, "abcdef");
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(inbox.next().message->bytes, "ghij");
    EXPECT_EQ(inbox.next().message->exit_status, 3u);
    EXPECT_EQ(woken, 1);  // once per wait, not per message
    EXPECT_EQ(inbox.held_bytes_for_tests(), 0u);
    EXPECT_EQ(inbox.most_held_bytes_for_tests(), 10u);

    // After the end nothing waits any more: whatever comes is taken and dropped.
    ChannelInbox ended(4);
    ended.on_room([&] { ++woken; });
    EXPECT_EQ(ended.offer(ChannelMessage::Kind::Data, "123456"), 4u);
    ended.end();
    EXPECT_EQ(woken, 2);  // the filler lets go of what it kept
    EXPECT_EQ(ended.offer(ChannelMessage::Kind::Data, "789"), 3u);
    EXPECT_EQ(ended.next().message->bytes, "1234");  // what came before the end is still read
    EXPECT_FALSE(ended.next().message);
}

class ConnectionFlowTest : public kelvo::testing::SshdTest, protected testing::KnownHostsFile {
  protected:
    std::shared_ptr<Connection> login(ConnectOptions options = {}) {
        return testing::connect_and_login(sshd().port(), store, testing::key_user_credentials(sshd()),
                                          options);
    }

    // The pid of the server's process that talks to us, printed first by a
    // silent command on a new channel, which stays open in `marked`; 0 after
    // a recorded failure.
    pid_t server_process(Connection& connection, std::unique_ptr<Channel>& marked) {
        auto opened = connection.open_session_channel();
        if (!opened) {
            ADD_FAILURE() << error_message(opened.error());
            return 0;
        }
        marked = std::move(*opened);
        auto ran = marked->request_exec("printf 'k-mark %s\\n' $PPID; exec sleep 600");
        if (ran != Channel::RequestOutcome::Sent) {
            ADD_FAILURE() << "the server did not run the mark's command";
            return 0;
        }
        std::string out;
        const auto marks_by = Clock::now() + 20s;
        while (out.find('\n') == std::string::npos) {
            auto next = marked->inbox().next(marks_by);
            if (!next.message) {
                ADD_FAILURE() << "waited 20 s for the mark: " << out;
                return 0;
            }
            if (next.message->kind == ChannelMessage::Kind::Data) out += next.message->bytes;
        }
        const pid_t pid = out.starts_with("k-mark ") ? std::stoi(out.substr(7)) : 0;
        if (pid <= 1) ADD_FAILURE() << "no pid in the mark: " << out;
        return pid > 1 ? pid : 0;
    }
};

struct Collected {
    std::string out;
    std::string err;
    std::optional<std::uint32_t> exit_status;
    // Data that came after the end of the stream: out of order. (The exit
    // status may come earlier: the server sends it when the command exits,
    // while output still waits for the window.)
    bool data_after_eof = false;
    bool closed = false;
};

Collected collect(Channel& channel) {
    Collected got;
    bool ending = false;
    // Bounded: a stuck channel fails the comparisons instead of hanging.
    for (;;) {
        auto next = channel.inbox().next(Clock::now() + 20s);
        if (!next.message) break;
        switch (next.message->kind) {
            case ChannelMessage::Kind::Data:
            case ChannelMessage::Kind::Stderr:
                if (ending) got.data_after_eof = true;
                (next.message->kind == ChannelMessage::Kind::Data ? got.out : got.err) += next.message->bytes;
                break;
            case ChannelMessage::Kind::ExitStatus:
                got.exit_status = next.message->exit_status;
                break;
            case ChannelMessage::Kind::Eof:
                ending = true;
                break;
            case ChannelMessage::Kind::Close:
                got.closed = true;
                return got;
        }
    }
    return got;
}

std::string seq_text(int last) {
    std::string text;
    for (int i = 1; i <= last; ++i) text += fmt::format("{}\n", i);
    return text;
}

TEST_F(ConnectionFlowTest, AHeldChannelStopsTheServerWhileTheConnectionGoesOn) {
    ConnectOptions options;
    // Several keepalive rounds fit into the hold: the connection must stay.
    options.keepalive.interval = 300ms;
    auto connection = login(options);
    ASSERT_TRUE(connection);
    auto channel = connection->open_session_channel();
    ASSERT_TRUE(channel.has_value()) << error_message(channel.error());
    const std::string expected = seq_text(1'200'000);  // about 8 MiB
    ASSERT_EQ((*channel)->request_exec("seq 1 1200000"), Channel::RequestOutcome::Sent);

    const auto before = connection->bytes_received_for_tests();
    ASSERT_TRUE(before.has_value());
    std::this_thread::sleep_for(1500ms);

    // Another channel of the same connection is served meanwhile.
    auto other = ssh_exec_capture(*connection, "echo beside", std::nullopt, Clock::now() + 20s);
    ASSERT_TRUE(other.has_value()) << error_message(other.error());
    EXPECT_EQ(other->stdout_bytes, "beside\n");

    // What arrived stays near the bound plus one window, far below the output.
    const auto held = connection->bytes_received_for_tests();
    ASSERT_TRUE(held.has_value());
    EXPECT_LT(*held - *before, std::uint64_t{4} << 20);
    EXPECT_EQ((*channel)->inbox().held_bytes_for_tests(), default_inbox_limit);
    EXPECT_FALSE(connection->closed());

    const Collected got = collect(**channel);
    EXPECT_LE((*channel)->inbox().most_held_bytes_for_tests(), default_inbox_limit);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.exit_status, 0u);
    ASSERT_EQ(got.out.size(), expected.size());
    EXPECT_TRUE(got.out == expected);
    EXPECT_FALSE(connection->closed());
}

// The server ends the channel while the data before the end is still kept
// back: the end must wait behind it.
TEST_F(ConnectionFlowTest, TheEndOfAHeldChannelComesAfterAllItsData) {
    auto connection = login();
    ASSERT_TRUE(connection);
    struct Case {
        const char* command;
        std::size_t out;
        std::size_t err;
        std::uint32_t status;
    };
    const Case cases[] = {
        // Fits the window: the whole output, its end and close arrive while held.
        {"head -c 1000000 /dev/zero; exit 7", 1'000'000, 0, 7},
        {"head -c 700000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3", 700'000, 200'000, 3},
        // Larger than the window: the server waits, then ends after the rest.
        {"head -c 5000000 /dev/zero; head -c 300000 /dev/zero >&2", 5'000'000, 300'000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto channel = connection->open_session_channel();
        ASSERT_TRUE(channel.has_value()) << error_message(channel.error());
        ASSERT_EQ((*channel)->request_exec(c.command), Channel::RequestOutcome::Sent);
        std::this_thread::sleep_for(1s);
        const Collected got = collect(**channel);
        EXPECT_TRUE(got.closed);
        EXPECT_FALSE(got.data_after_eof);
        EXPECT_EQ(got.exit_status, c.status);
        EXPECT_EQ(got.out.size(), c.out);
        EXPECT_EQ(got.err.size(), c.err);
        EXPECT_LE((*channel)->inbox().most_held_bytes_for_tests(), default_inbox_limit);
    }
}

// A channel read slowly, in bursts with pauses that let the server fill
// every window: the library holds under a MiB of each stream's output at any
// time (its buffer for the stream doubles past that and stays so while the
// channel lives), and every byte of each stream still comes in order.
TEST_F(ConnectionFlowTest, ASlowlyReadChannelLeavesUnderAMebibyteInTheLibrary) {
    auto connection = login();
    ASSERT_TRUE(connection);
    struct Case {
        const char* command;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"seq 1 1000000", seq_text(1'000'000), ""},
        {"seq 1 400000 >&2; seq 1 800000", seq_text(800'000), seq_text(400'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto opened = connection->open_session_channel();
        ASSERT_TRUE(opened.has_value()) << error_message(opened.error());
        Channel& channel = **opened;
        ASSERT_EQ(channel.request_exec(c.command), Channel::RequestOutcome::Sent);
        const std::size_t total = c.out.size() + c.err.size();
        // Until nothing more arrives: the connection then holds all the
        // server may send.
        auto pause = [&] {
            const auto give_up = Clock::now() + 5s;
            std::uint64_t seen = 0;
            for (int quiet = 0; quiet < 3 && Clock::now() < give_up;) {
                const std::uint64_t now = connection->bytes_received_for_tests().value_or(0);
                quiet = now == seen ? quiet + 1 : 0;
                seen = now;
                std::this_thread::sleep_for(10ms);
            }
        };
        Collected got;
        std::size_t next_pause = 0;
        while (got.out.size() + got.err.size() < total) {
            const std::size_t read = got.out.size() + got.err.size();
            // Not near the end, where the server has too little left to fill the inbox.
            if (read >= next_pause && read + (3u << 20) < total) {
                pause();
                next_pause = read + 512 * 1024;
            }
            auto next = channel.inbox().next(Clock::now() + 20s);
            ASSERT_TRUE(next.message)
                << "waited 20 s for output after " << read << " of " << total << " bytes";
            if (next.message->kind == ChannelMessage::Kind::Data) got.out += next.message->bytes;
            if (next.message->kind == ChannelMessage::Kind::Stderr) got.err += next.message->bytes;
        }
        const auto kept = channel.most_kept_bytes();
        ASSERT_TRUE(kept.has_value()) << error_message(kept.error());
        EXPECT_LT(*kept, std::size_t{1} << 20);
        EXPECT_GT(*kept, std::size_t{0});  // the library did hold output back
        EXPECT_TRUE(got.out == c.out) << got.out.size() << " of " << c.out.size() << " output bytes";
        EXPECT_TRUE(got.err == c.err) << got.err.size() << " of " << c.err.size() << " error bytes";
        EXPECT_LE(channel.inbox().most_held_bytes_for_tests(), default_inbox_limit);
    }
}

// A paste into a program that echoes it: the writes wait for the server's
// window while the echo piles up unread, held back in the library. The
// connection must go on taking the echo in meanwhile, or the server never
// opens the window again.
TEST_F(ConnectionFlowTest, ALargePasteIntoAnEchoingTerminalComesBackWhileReadSlowly) {
    auto connection = login();
    ASSERT_TRUE(connection);
    auto opened = connection->open_session_channel();
    ASSERT_TRUE(opened.has_value()) << error_message(opened.error());
    Channel& channel = **opened;
    ASSERT_TRUE(channel.request_pty("xterm-256color", 80, 24).has_value());
    // Raw and silent, so that every byte comes back once and as it was.
    ASSERT_EQ(channel.request_exec("stty raw -echo -iexten && printf ready && exec cat"),
              Channel::RequestOutcome::Sent);
    std::string ready;
    while (ready.size() < 5) {
        auto next = channel.inbox().next(Clock::now() + 20s);
        ASSERT_TRUE(next.message) << "waited 20 s for the terminal to be ready, got \"" << ready << '"';
        if (next.message->kind == ChannelMessage::Kind::Data) ready += next.message->bytes;
    }
    ASSERT_EQ(ready, "ready");

    std::string payload(64u << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 167 + i / 4099) & 0xff);
    auto writer = std::async(std::launch::async, [&]() -> Result<void> {
        constexpr std::size_t piece = 256 * 1024;  // as a forward or a pasting front-end writes
        for (std::size_t at = 0; at < payload.size(); at += piece)
            TRY(channel.write(std::string_view(payload).substr(at, piece)));
        return {};
    });

    // Every 8 MiB the reader stops until its inbox is full, so that the
    // server's answers are kept back while the writes wait for the window.
    constexpr std::size_t pause_every = 8u << 20;
    std::size_t got = 0;
    std::size_t next_pause = 0;
    std::string fault;
    while (got < payload.size() && fault.empty()) {
        if (got >= next_pause) {
            next_pause += pause_every;
            const auto give_up = Clock::now() + 20s;
            while (channel.inbox().held_bytes_for_tests() < default_inbox_limit &&
                   writer.wait_for(0s) != std::future_status::ready && Clock::now() < give_up)
                std::this_thread::sleep_for(5ms);
        }
        auto next = channel.inbox().next(Clock::now() + 20s);
        if (!next.message) {
            fault = fmt::format("{} after {} of {} bytes came back",
                                next.timed_out ? "waited 20 s for the echo" : "the channel ended", got,
                                payload.size());
            break;
        }
        if (next.message->kind != ChannelMessage::Kind::Data) continue;
        const std::string& bytes = next.message->bytes;
        if (bytes.size() > payload.size() - got || payload.compare(got, bytes.size(), bytes) != 0)
            fault = fmt::format("the echo differs from what was sent within bytes {}..{}", got,
                                got + bytes.size());
        got += bytes.size();
    }
    EXPECT_EQ(fault, "");
    if (writer.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "waited 20 s for the writer to hand over its last bytes";
        connection->drop();  // fails the write that waits
    }
    auto written = writer.get();
    EXPECT_TRUE(written.has_value()) << error_message(written.error());
    EXPECT_EQ(got, payload.size());
    EXPECT_EQ(channel.inbox().most_held_bytes_for_tests(), default_inbox_limit);
    EXPECT_FALSE(connection->closed());
}

// Sends are not waited for one by one, but they do not pile up either: with
// the server's window closed, a sender waits once the send limit is queued.
// Stopping the writes then fails the waiting sender, every later send and
// the channel's reader, whose answers could never come.
TEST_F(ConnectionFlowTest, SendsWaitPastTheLimitAndAFailureReachesTheReader) {
    auto connection = login();
    ASSERT_TRUE(connection);
    auto opened = connection->open_session_channel();
    ASSERT_TRUE(opened.has_value()) << error_message(opened.error());
    Channel& channel = **opened;
    // The command never reads its input: the server's window closes.
    ASSERT_EQ(channel.request_exec("exec sleep 600"), Channel::RequestOutcome::Sent);
    // Shared: the reader may outlive the test's end when it fails early.
    auto ended = std::make_shared<std::promise<std::optional<Error>>>();
    auto reader_end = ended->get_future();
    ASSERT_TRUE(channel
                    .read_on_connection(
                        {[](std::string_view) {},
                         [ended](std::optional<Error> failure) { ended->set_value(std::move(failure)); }})
                    .has_value());

    const std::string piece(64 * 1024, 'x');
    constexpr std::size_t pieces = 512;  // 32 MiB, far past the window and the limit
    std::atomic<std::size_t> handed{0};
    auto sender = std::async(std::launch::async, [&]() -> Result<void> {
        for (std::size_t i = 0; i < pieces; ++i) {
            TRY(channel.send(piece));
            handed += piece.size();
        }
        return {};
    });
    const auto give_up = Clock::now() + 20s;
    while (channel.queued_bytes_for_tests() < default_send_limit &&
           sender.wait_for(0s) != std::future_status::ready && Clock::now() < give_up)
        std::this_thread::sleep_for(5ms);
    // Not an ASSERT: the stop below is what releases a waiting sender.
    EXPECT_GE(channel.queued_bytes_for_tests(), default_send_limit)
        << "waited 20 s for the send queue to fill";

    channel.stop_writes();
    if (sender.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "waited 20 s for the waiting sender to be failed";
        connection->drop();
    }
    auto sent = sender.get();
    ASSERT_FALSE(sent.has_value()) << "all " << pieces << " pieces were taken";
    EXPECT_EQ(sent.error().kind(), ErrorKind::Cancelled);
    EXPECT_LT(handed.load(), pieces * piece.size());
    EXPECT_LE(channel.most_queued_bytes_for_tests(), default_send_limit + piece.size());
    // A piece the sender handed over just before the stop is refused by the
    // connection's thread after the sender has heard of the failure: the
    // count comes back to nothing once that thread has run it.
    const auto drained_by = Clock::now() + 20s;
    while (channel.queued_bytes_for_tests() != 0 && Clock::now() < drained_by)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(channel.queued_bytes_for_tests(), 0u);

    ASSERT_EQ(reader_end.wait_for(20s), std::future_status::ready)
        << "waited 20 s for the reader to hear the failure";
    auto failure = reader_end.get();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), ErrorKind::Cancelled);
    auto later = channel.send("more");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(connection->closed());
}

// Silence counts from the server's last byte: a server that freezes is
// dropped 45 s after the last thing it sent, wherever that falls within the
// 15 s keepalive interval. Three connections at once with the default rule,
// each frozen at its own offset after the login.
TEST_F(ConnectionFlowTest, AFrozenServerIsDropped45SecondsAfterItsLastBytes) {
    struct Watched {
        int offset_s;
        std::shared_ptr<Connection> connection;
        std::unique_ptr<Channel> channel;
        std::string out;
        // Each moment is seen at a poll; it fell after the poll before it.
        Clock::time_point polled{};
        std::optional<Clock::time_point> last_bytes;
        Clock::time_point last_bytes_after{};
        std::optional<Clock::time_point> closed_at;
        Clock::time_point closed_after{};
        std::vector<pid_t> frozen;
    };
    std::vector<Watched> watched(3);
    struct Thaw {
        std::vector<Watched>& watched;
        ~Thaw() {
            for (auto& w : watched)
                for (pid_t pid : w.frozen) ::kill(pid, SIGCONT);
        }
    } thaw{watched};
    const int offsets[] = {2, 6, 10};
    for (std::size_t i = 0; i < watched.size(); ++i) {
        auto& w = watched[i];
        w.offset_s = offsets[i];
        w.connection = login();
        ASSERT_TRUE(w.connection);
        auto channel = w.connection->open_session_channel();
        ASSERT_TRUE(channel.has_value()) << error_message(channel.error());
        w.channel = std::move(*channel);
        w.polled = Clock::now();
        // The mark names the server's process that talks to us and, after
        // the exec, the silent sleep below it.
        ASSERT_EQ(w.channel->request_exec(
                      fmt::format("sleep {}; printf 'k-mark %s %s\\n' $$ $PPID; exec sleep 600", w.offset_s)),
                  Channel::RequestOutcome::Sent);
    }

    // Freezes each server as soon as its mark arrives, then waits for every
    // connection's end: bounded, 55 s after its mark.
    const auto marks_by = Clock::now() + 40s;
    for (;;) {
        bool waiting = false;
        for (auto& w : watched) {
            const auto now = Clock::now();
            if (!w.last_bytes) {
                for (auto next = w.channel->inbox().next(now); next.message;
                     next = w.channel->inbox().next(now))
                    if (next.message->kind == ChannelMessage::Kind::Data) w.out += next.message->bytes;
                const auto end = w.out.find('\n');
                if (w.out.starts_with("k-mark ") && end != std::string::npos) {
                    w.last_bytes = now;
                    w.last_bytes_after = w.polled;
                    std::istringstream pids(w.out.substr(7, end - 7));
                    pid_t shell = 0;
                    pid_t child = 0;
                    pids >> shell >> child;
                    ASSERT_GT(shell, 0) << w.out;
                    ASSERT_GT(child, 0) << w.out;
                    w.frozen = {child, shell};
                    for (pid_t pid : w.frozen) ::kill(pid, SIGSTOP);
                } else {
                    ASSERT_LT(now, marks_by)
                        << "waited 40 s for the mark after " << w.offset_s << " s: " << w.out;
                }
            }
            if (!w.closed_at && w.connection->closed()) {
                w.closed_at = now;
                w.closed_after = w.polled;
            }
            if (!w.closed_at) {
                waiting = true;
                if (w.last_bytes) {
                    ASSERT_LT(now, *w.last_bytes + 55s)
                        << "waited 55 s after the last bytes for the drop (offset " << w.offset_s << " s)";
                }
            }
            w.polled = now;
        }
        if (!waiting) break;
        std::this_thread::sleep_for(10ms);
    }

    for (const auto& w : watched) {
        SCOPED_TRACE(w.offset_s);
        ASSERT_TRUE(w.last_bytes && w.closed_at);
        EXPECT_TRUE(w.connection->dropped_by_keepalive_for_tests());
        // A busy machine polls late: the silence lies between the shortest
        // and the longest the polls allow.
        const auto longest = std::chrono::duration<double>(*w.closed_at - w.last_bytes_after).count();
        const auto shortest = std::chrono::duration<double>(w.closed_after - *w.last_bytes).count();
        EXPECT_GE(longest, 43.0);
        EXPECT_LE(shortest, 47.0);
    }
}

// A call that waits for the server's answer (a channel open, a channel
// request) does not hold the connection's thread: with the server frozen
// while the call waits, the connection still runs other work, the keepalive
// rule still drops it on time, and the waiting call fails then. A short rule
// (1 s, two unanswered) keeps each case to a few seconds.
TEST_F(ConnectionFlowTest, ACallWaitingForAFrozenServerHoldsNothingElseUp) {
    struct Case {
        const char* name;
        std::function<bool(Connection&, Channel&)> call;  // true when it failed
    };
    const Case cases[] = {
        {"channel open", [](Connection& c, Channel&) { return !c.open_session_channel().has_value(); }},
        {"exec request", [](Connection&, Channel& spare) { return !spare.request_exec("true").has_value(); }},
        {"pty request",
         [](Connection&, Channel& spare) {
             return !spare.request_pty("xterm-256color", 80, 24).has_value();
         }},
        {"shell request", [](Connection&, Channel& spare) { return !spare.request_shell().has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectOptions options;
        options.keepalive = {std::chrono::milliseconds(1000), 2};
        auto connection = login(options);
        ASSERT_TRUE(connection);
        auto spare = connection->open_session_channel();
        ASSERT_TRUE(spare.has_value()) << error_message(spare.error());
        std::unique_ptr<Channel> marked;
        const pid_t server = server_process(*connection, marked);
        ASSERT_GT(server, 1);

        // Futures first, so that the server is thawed (and a call still
        // stuck after a failed check ends) before they are waited for.
        std::future<bool> waiting;
        std::future<Result<std::uint64_t>> other;
        struct Thaw {
            pid_t pid;
            ~Thaw() { ::kill(pid, SIGCONT); }
        } thaw{server};
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        const auto last_bytes = Clock::now();
        waiting = std::async(std::launch::async, [&] { return c.call(*connection, **spare); });
        ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout)
            << "the call did not wait for the server";
        other = std::async(std::launch::async, [&] { return connection->bytes_received_for_tests(); });
        ASSERT_EQ(other.wait_for(10s), std::future_status::ready)
            << "waited 10 s for other work while the call waited for the server";
        ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready)
            << "waited 20 s for the drop to end the call";
        const double silent = std::chrono::duration<double>(Clock::now() - last_bytes).count();
        EXPECT_TRUE(waiting.get());
        EXPECT_TRUE(connection->closed());
        EXPECT_TRUE(connection->dropped_by_keepalive_for_tests());
        EXPECT_GE(silent, 2.5);
        EXPECT_LE(silent, 6.0);
    }
}

// Every silent interval sends its probe, also while the first keepalive is
// still unanswered: a frozen server gets one per interval before the drop.
// It reads them once thawed and logs each (LogLevel DEBUG1), after the end
// of the connection.
TEST_F(ConnectionFlowTest, AFrozenServerIsProbedEverySilentInterval) {
    ConnectOptions options;
    options.keepalive = {std::chrono::milliseconds(1000), 2};
    auto connection = login(options);
    ASSERT_TRUE(connection);
    std::unique_ptr<Channel> marked;
    const pid_t server = server_process(*connection, marked);
    ASSERT_GT(server, 1);

    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{server};
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    const auto drop_by = Clock::now() + 20s;
    while (!connection->closed()) {
        ASSERT_LT(Clock::now(), drop_by) << "waited 20 s for the keepalive rule to drop the frozen server";
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(connection->dropped_by_keepalive_for_tests());

    // What the server logged before it froze; the rest comes once it reads.
    const std::size_t before = sshd().read_log().size();
    ASSERT_EQ(::kill(server, SIGCONT), 0);
    std::string after;
    const auto ended_by = Clock::now() + 20s;
    while (after.find("Connection closed by") == std::string::npos &&
           after.find("Connection reset by") == std::string::npos) {
        ASSERT_LT(Clock::now(), ended_by) << "waited 20 s for the thawed server to end the connection:\n"
                                          << after;
        std::this_thread::sleep_for(20ms);
        after = sshd().read_log().substr(before);
    }
    const auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = after.find(needle); at != std::string::npos; at = after.find(needle, at + 1)) ++n;
        return n;
    };
    // The first probe is the keepalive request; libssh holds a second one
    // back while the first waits for its answer, so the next is a channel open.
    EXPECT_EQ(count("rtype keepalive@openssh.com want_reply 1"), 1u) << after;
    EXPECT_EQ(count("server_input_channel_open: ctype session"), 1u) << after;
}

}  // namespace
}  // namespace kelvo::ssh
