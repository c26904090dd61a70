#include "app/local/pty_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"
#include "tests/text_file.h"

extern char** environ;

namespace kelvo::app::local {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t events_id = 1;
constexpr std::uint32_t output_id = 2;

// The terminal's two channels, recorded: output bytes joined, events as texts.
class Recorder final : public shell::ChannelSink {
  public:
    void channel_send(std::uint32_t, std::string json_text) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(json_text));
        changed_.notify_all();
    }
    void channel_send_bytes(std::uint32_t, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        output_.append(bytes.begin(), bytes.end());
        largest_message_ = std::max(largest_message_, bytes.size());
        sizes_.push_back(bytes.size());
        changed_.notify_all();
    }

    // While held, output sent is not taken on (as a page that reads slowly
    // leaves it); letting go takes what waits.
    void when_output_taken(std::uint32_t, std::function<void()> ready) override {
        {
            std::lock_guard lock(mutex_);
            if (holding_) {
                waiting_.push_back(std::move(ready));
                return;
            }
        }
        ready();
    }
    void hold_output(bool hold) {
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard lock(mutex_);
            holding_ = hold;
            if (!hold) taken.swap(waiting_);
        }
        for (auto& ready : taken) ready();
    }

    // Waits (bounded) until `done(output, events)` holds; it runs under the recorder's lock.
    template <class Pred>
    bool wait(Pred done, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(output_, events_); });
    }
    bool wait_output(std::string_view text, std::chrono::milliseconds limit = 20s) {
        return wait([&](const std::string& out, auto&) { return out.find(text) != std::string::npos; },
                    limit);
    }
    // The closed event was sent and the terminal has unregistered itself.
    bool wait_closed(std::chrono::milliseconds limit = 20s) {
        return wait([&](auto&, auto&) { return ended_; }, limit);
    }
    void mark_ended() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    std::size_t output_size() {
        std::lock_guard lock(mutex_);
        return output_.size();
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t largest_message() {
        std::lock_guard lock(mutex_);
        return largest_message_;
    }
    // The size of each output message, in order.
    std::vector<std::size_t> sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::vector<std::string> events_;
    std::size_t largest_message_ = 0;
    std::vector<std::size_t> sizes_;
    bool ended_ = false;
    bool holding_ = false;
    std::vector<std::function<void()>> waiting_;
};

LocalShell sh(std::string script) {
    return LocalShell{"/bin/sh", {"-c", std::move(script)}, std::nullopt, local_shell_environment(environ)};
}

struct Running {
    std::shared_ptr<PtyTerminal> terminal;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

std::unique_ptr<Running> run(const LocalShell& shell, std::uint32_t cols = 80, std::uint32_t rows = 24,
                             bool hold_output = false) {
    auto running = std::make_unique<Running>();
    running->recorder->hold_output(hold_output);
    auto terminal = PtyTerminal::open(cols, rows, shell);
    EXPECT_TRUE(terminal) << (terminal ? "" : terminal.error().text());
    if (!terminal) return nullptr;
    running->terminal = *terminal;
    running->terminal->attach(shell::Channel(running->recorder, events_id),
                              shell::Channel(running->recorder, output_id));
    running->terminal->start_reader([recorder = running->recorder] { recorder->mark_ended(); });
    return running;
}

constexpr const char* closed_exited_0 = R"({"type":"closed","reason":"exited","exit_status":0,"error":null})";

TEST(LocalShellEnvironment, SetsTheTerminalVariablesAndLeavesTheRestAlone) {
    const char* base[] = {"TERM=dumb",        "LANG=de_DE.UTF-8", "PATH=/bin",
                          "TERM_PROGRAM_X=1", "COLORTERM=",       nullptr};
    EXPECT_EQ(local_shell_environment(const_cast<char**>(base)),
              (std::vector<std::string>{"LANG=de_DE.UTF-8", "PATH=/bin", "TERM_PROGRAM_X=1",
                                        "TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=Kelvo"}));
    const char* bare[] = {"PATH=/bin", nullptr};
    for (const auto& entry : local_shell_environment(const_cast<char**>(bare)))
        EXPECT_FALSE(entry.starts_with("LANG=")) << "LANG is not the terminal's to set";
}

TEST(PtyTerminal, RunsTheShellWithTheTerminalVariables) {
    auto r = run(sh(R"(printf '[%s|%s|%s]' "$TERM_PROGRAM" "$TERM" "$COLORTERM")"));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->recorder->wait_closed());
    EXPECT_EQ(r->recorder->output(), "[Kelvo|xterm-256color|truecolor]");
    EXPECT_EQ(r->recorder->events(), std::vector<std::string>{closed_exited_0});
}

TEST(PtyTerminal, ReportsTheShellsExitStatus) {
    struct Case {
        const char* script;
        const char* closed;
    };
    const Case cases[] = {
        {"exit 3", R"({"type":"closed","reason":"exited","exit_status":3,"error":null})"},
        {"exit 0", closed_exited_0},
        // Killed by a signal: there is no exit code to report.
        {"kill -9 $$", R"({"type":"closed","reason":"exited","exit_status":null,"error":null})"},
    };
    for (const auto& c : cases) {
        auto r = run(sh(c.script));
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->recorder->wait_closed()) << c.script;
        EXPECT_EQ(r->recorder->events(), std::vector<std::string>{c.closed}) << c.script;
    }
}

TEST(PtyTerminal, ClampsItsSizeAtStartAndOnResize) {
    auto r = run(sh("exec sleep 30"), 0, 5000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->terminal->size(), (std::pair<std::uint16_t, std::uint16_t>{2, 1000}));
    struct Case {
        std::uint32_t cols, rows;
        std::uint16_t want_cols, want_rows;
    };
    const Case cases[] = {
        {80, 24, 80, 24}, {1, 1, 2, 2}, {2, 1000, 2, 1000}, {1001, 4294967295u, 1000, 1000}};
    for (const auto& c : cases) {
        ASSERT_TRUE(r->terminal->resize(c.cols, c.rows));
        EXPECT_EQ(r->terminal->size(), (std::pair{c.want_cols, c.want_rows})) << c.cols << "x" << c.rows;
    }
    r->terminal->close();
    ASSERT_TRUE(r->recorder->wait_closed());
}

TEST(PtyTerminal, TheShellSeesTheClampedSize) {
    auto r = run(sh("stty size"), 0, 5000);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->recorder->wait_closed());
    EXPECT_EQ(r->recorder->output(), "1000 2\r\n");
}

TEST(PtyTerminal, TheShellLeadsASessionOnItsTerminalAndHoldsNoOtherDescriptor) {
    // /dev/tty opens only for a process with a controlling terminal; the
    // listing is written by a child of the shell, so it shows the shell's own.
    auto r =
        run(sh(R"sh([ "$(ps -o sid= -p $$ | tr -d ' ')" = "$$" ] && echo leader;)sh"
               R"sh(( exec 3</dev/tty ) && echo controlling; ls /proc/$$/fd | sort -n | tr '\n' ' ')sh"));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->recorder->wait_closed());
    EXPECT_EQ(r->recorder->output(), "leader\r\ncontrolling\r\n0 1 2 ");
}

// Every line of `seq 1 N` as the terminal shows it (LF becomes CRLF).
std::string seq_output(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += std::to_string(i) + "\r\n";
    return text;
}

TEST(PtyTerminal, StopsAboveFourMebibytesUnacknowledgedAndResumesOnAcks) {
    constexpr int lines = 1'000'000;  // about 7.9 MB on the terminal
    const std::string expected = seq_output(lines);
    auto r = run(sh("seq 1 " + std::to_string(lines)));
    ASSERT_TRUE(r);
    auto& rec = *r->recorder;
    ASSERT_TRUE(rec.wait(
        [](const std::string& out, auto&) { return out.size() > sessions::local_unacked_limit; }, 30s));
    // Held back now: however long we look, no more than one read past the limit arrives.
    std::size_t seen = 0;
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(100ms);
        std::size_t now = rec.output_size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    EXPECT_LE(seen, sessions::local_unacked_limit + local_read_size);
    EXPECT_EQ(r->terminal->unacked(), seen);
    EXPECT_TRUE(rec.events().empty());
    const std::size_t messages_before = rec.sizes().size();

    // Acknowledging as the page would lets everything through, in order.
    std::size_t acked = 0;
    for (int round = 0; round < 10'000 && rec.events().empty(); ++round) {
        std::size_t now = rec.output_size();
        if (now > acked) {
            r->terminal->ack(now - acked);
            acked = now;
        }
        rec.wait([&](const std::string& out, auto& events) { return out.size() > acked || !events.empty(); },
                 1s);
    }
    ASSERT_TRUE(rec.wait_closed());
    EXPECT_EQ(rec.output().size(), expected.size());
    EXPECT_TRUE(rec.output() == expected) << "bytes lost or out of order";
    EXPECT_LE(rec.largest_message(), local_read_size);
    EXPECT_EQ(rec.events(), std::vector<std::string>{closed_exited_0});
    // While it was held back the shell filled the terminal's buffer: the first
    // read after the acknowledgement takes more than one line-discipline read
    // (about 4 KiB) of it in one message.
    const auto sizes = rec.sizes();
    ASSERT_GT(sizes.size(), messages_before);
    EXPECT_GT(sizes[messages_before], 4096u);
}

// What the reader sent last and the window's side still holds keeps the
// reader from reading more: the output waits in the terminal, not in the
// window's side as well, and flows again once that was taken.
TEST(PtyTerminal, ReadsNoMoreWhileTheWindowsSideHoldsWhatItSent) {
    auto r = run(sh("yes"), 80, 24, true);
    ASSERT_TRUE(r);
    auto& rec = *r->recorder;
    ASSERT_TRUE(rec.wait([](const std::string& out, auto&) { return !out.empty(); }, 30s));
    // However long we look, nothing more comes.
    std::size_t seen = 0;
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = rec.output_size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    EXPECT_EQ(rec.sizes().size(), 1u) << seen << " bytes came while the first message was held";
    rec.hold_output(false);
    EXPECT_TRUE(rec.wait([&](const std::string& out, auto&) { return out.size() > 2 * seen + 4096; }, 30s))
        << "output did not flow again once taken";
    r->terminal->close();
    ASSERT_TRUE(rec.wait_closed());
}

TEST(PtyTerminal, CloseEndsAShellHeldBackByTheLimit) {
    auto r = run(sh("trap '' HUP; yes"));
    ASSERT_TRUE(r);
    auto& rec = *r->recorder;
    ASSERT_TRUE(rec.wait(
        [](const std::string& out, auto&) { return out.size() > sessions::local_unacked_limit; }, 30s));
    r->terminal->close();
    ASSERT_TRUE(rec.wait_closed());
    EXPECT_EQ(rec.events(), std::vector<std::string>{
                                R"({"type":"closed","reason":"exited","exit_status":null,"error":null})"});
    // Its input is gone with it.
    auto late = r->terminal->write("ls\r");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), ErrorKind::SessionClosed);
}

// A shell that does not read its input must block neither the writer nor the
// reader: input is queued and written as the terminal takes it, in order.
TEST(PtyTerminal, QueuesInputWithoutBlockingAndKeepsItsOrder) {
    kelvo::testing::TempDir dir;
    const std::string go = (dir / "go").string();
    // The shell reads nothing until the test has seen every write return.
    auto r = run(sh("stty raw -echo; printf ready; i=0; while [ ! -e '" + go +
                    "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; exec cat"));
    ASSERT_TRUE(r);
    auto& rec = *r->recorder;
    ASSERT_TRUE(rec.wait_output("ready"));
    std::string sent;
    auto writes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 256; ++i) {
            std::string piece(4096, static_cast<char>('A' + i % 26));
            piece += std::to_string(i);
            sent += piece;
            if (!r->terminal->write(piece)) return false;
        }
        return true;
    });
    // A megabyte cannot fit in the terminal's input: the writes must return without it.
    const bool returned = writes.wait_for(20s) == std::future_status::ready;
    kelvo::testing::write_text_file(go, "1");
    ASSERT_TRUE(returned) << "a write blocked on a shell that does not read";
    ASSERT_TRUE(writes.get());
    ASSERT_TRUE(rec.wait([&](const std::string& out, auto&) { return out.size() >= 5 + sent.size(); }, 30s));
    EXPECT_TRUE(rec.output() == "ready" + sent) << "input reordered or lost";
    r->terminal->close();
    ASSERT_TRUE(rec.wait_closed());
}

// A shell that let go of its terminal but lives on: the reader has seen the
// end of the output and waits for the shell. Closing (what a page reload does
// through session_close_all) must neither wait for that reader nor be ignored.
TEST(PtyTerminal, CloseEndsAShellTheReaderIsWaitingFor) {
    auto r = run(sh("exec sleep 60 </dev/null >/dev/null 2>&1"));
    ASSERT_TRUE(r);
    std::this_thread::sleep_for(200ms);
    auto closing = std::async(std::launch::async, [t = r->terminal] { t->close(); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "close waited for the reader";
    ASSERT_TRUE(r->recorder->wait_closed());
    EXPECT_EQ(
        r->recorder->events(),
        std::vector<std::string>{R"({"type":"closed","reason":"exited","exit_status":null,"error":null})"});
}

// A page loaded again takes the running shell over with new channels. What
// the old page never acknowledged must not hold the shell back any longer,
// and the output goes on where it stopped: whole, in order, on the new ones.
TEST(PtyTerminal, AttachedChannelsTakeTheOutputOnWhereTheOldOnesStopped) {
    constexpr int last = 1'500'000;  // about 10 MB: well past what may stay unacknowledged
    auto r = run(sh("stty -onlcr; seq 1 " + std::to_string(last) + "; printf end"));
    ASSERT_TRUE(r);
    auto& old = *r->recorder;
    // The old page acknowledges nothing: its reader stops at the limit.
    ASSERT_TRUE(old.wait([](const std::string& out, auto&) {
        return out.size() > sessions::local_unacked_limit;
    })) << "the shell's output never reached the limit";
    ASSERT_GT(r->terminal->unacked(), sessions::local_unacked_limit);

    auto fresh = std::make_shared<Recorder>();
    r->terminal->attach(shell::Channel(fresh, events_id + 10), shell::Channel(fresh, output_id + 10));
    // The new page acknowledges what it takes, as the page does.
    // `closed` comes on the new channels (the end hook is the old page's).
    const auto closed = [&](std::chrono::milliseconds limit) {
        return fresh->wait([](auto&, const auto& events) { return !events.empty(); }, limit);
    };
    std::size_t acked = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!closed(50ms) && std::chrono::steady_clock::now() < deadline) {
        const std::size_t now = fresh->output_size();
        r->terminal->ack(now - acked);
        acked = now;
    }
    ASSERT_TRUE(closed(0ms)) << "the new channels got " << fresh->output_size()
                             << " bytes in 60 s and no end";

    std::string expected;
    for (int i = 1; i <= last; ++i) expected += std::to_string(i) + "\n";
    expected += "end";
    const std::string both = old.output() + fresh->output();
    EXPECT_EQ(both.size(), expected.size());
    EXPECT_TRUE(both == expected) << "output lost or reordered across the new channels";
    EXPECT_EQ(fresh->events(), std::vector<std::string>{closed_exited_0});
    EXPECT_TRUE(old.events().empty()) << "the old channels still got events";
    ASSERT_TRUE(old.wait_closed());
}

TEST(PtyTerminal, AShellThatCannotStartIsAConnectError) {
    LocalShell missing{"/nonexistent/kelvo-shell", {}, std::nullopt, {}};
    auto terminal = PtyTerminal::open(80, 24, missing);
    ASSERT_FALSE(terminal);
    EXPECT_EQ(terminal.error().kind(), ErrorKind::Connect);
    EXPECT_EQ(terminal.error().text(), "the shell did not start: No such file or directory");
}

}  // namespace
}  // namespace kelvo::app::local
