/*
 * Drives live SSH terminal sessions against a real sshd and checks what a user's window would
 * receive. Most tests send JSON commands to an Application and poll the messages a fake window
 * shell records, where events and shell output share one ordered list under two channel ids. The
 * usual path saves a host, opens a session on it, accepts the unknown host key, waits for
 * `connected`, then types into the shell and reads its output back. One fixture instead starts a
 * session directly and takes its messages itself, so that it can play a slow pump. The last test
 * needs no server and checks how a script becomes keystrokes.
 */
#include "app/sessions/ssh_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/application/application.h"
#include "app/sessions/flow.h"
#include "app/sessions/session_message.h"
#include "app/sessions/testing/message_take.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/fake_window_shell.h"
#include "tests/log_capture.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"

namespace kelvo::app::sessions {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::CallRecord;
using Messages = std::vector<std::pair<std::uint32_t, std::string>>;

// These two ids must match the `__CHANNEL__:1` and `__CHANNEL__:2` arguments that open() sends,
// because the helpers below sort messages by them.
constexpr std::uint32_t events_id = 1;
constexpr std::uint32_t output_id = 2;
// Compared whole with what call() returns, so it carries the `reject ` prefix and depends on the
// key order of the compact JSON.
constexpr const char* session_closed =
    R"(reject {"code":"session_closed","detail":null,"message":"the session is closed"})";

// Joins the pieces in the order they were recorded. A marker may be split over two messages, so
// searches run on the joined text and not message by message.
std::string output_of(const Messages& messages) {
    std::string out;
    for (const auto& [id, text] : messages)
        if (id == output_id) out += text;
    return out;
}

// Adds up sizes without joining the text, which keeps repeated polling cheap when megabytes have
// arrived.
std::size_t output_size(const Messages& messages) {
    std::size_t n = 0;
    for (const auto& [id, text] : messages)
        if (id == output_id) n += text.size();
    return n;
}

// Keeps the recorded order but drops output messages, so an index into the result counts events
// alone.
std::vector<std::string> events_of(const Messages& messages) {
    std::vector<std::string> events;
    for (const auto& [id, text] : messages)
        if (id == events_id) events.push_back(text);
    return events;
}

// The needle is matched anywhere in an event's JSON text. A bare word such as `closed` also
// matches inside other values, so a key together with its value is the stricter form.
bool has_event(const Messages& messages, std::string_view needle) {
    for (const auto& [id, text] : messages)
        if (id == events_id && text.find(needle) != std::string::npos) return true;
    return false;
}

// Counts matches that do not overlap, as each search resumes behind the last match: `aa` in `aaaa`
// counts 2. The needle must not be empty, or the search position would stay where it is.
std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// SSH terminal sessions through the commands, as the page drives them,
// against the harness's sshd.
class SshSessionTest : public kelvo::testing::SshdTest {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A skip or fatal failure in the base class returns only from that function, so it has to
        // be asked for here. Leaving early keeps `app` null, which TearDown checks.
        if (IsSkipped() || HasFatalFailure()) return;
        app = application::Application::create({.data_dir = dir / "data"});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }
    void TearDown() override {
        if (!app) return;
        // Every session ends before the window shell its channels borrow goes.
        call("session_close_all", "{}");
        // A `closed` event recorded during the test satisfies this as well. The wait needs at
        // least one such event, so each test on this fixture has to open a session, even one that
        // is about a refused open.
        EXPECT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("type":"closed")"); }, 20s));
    }

    // Polls the recorded channel messages: a bounded wait that does not
    // depend on the recorder's wake-ups.
    template <class Pred>
    bool wait_for(Pred done, std::chrono::milliseconds limit = 10s) {
        // The steady clock keeps the limit independent of changes to the system time. The
        // condition is tried before the deadline is looked at, so it is evaluated at least once,
        // on a fresh copy of the messages each round.
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (done(shell.channel_messages())) return true;
            if (std::chrono::steady_clock::now() >= give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Sends one command as the page would and waits for its answer, flattened to `resolve <value>`
    // or `reject <error JSON>` so that tests can compare a single string.
    std::string call(std::string name, std::string_view args) {
        auto value = json::parse_value(args);
        EXPECT_TRUE(value) << args;
        std::shared_ptr<CallRecord> record;
        {
            // The inner block ends the test's own `delivered` before the wait starts; `record`
            // outlives it and is where the answer is read from.
            auto delivered = kelvo::testing::make_call(name, value ? *value : json::Value(), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        EXPECT_TRUE(record->wait_done(30s)) << name << " was never answered";
        if (record->resolved) return "resolve " + record->value;
        return "reject " + json::write_compact(record->error);
    }

    // Finds the first `"key":"` as plain text and returns what stands before the next quote; a
    // missing key gives an empty string. In `{"id":"ab"}` the six-character marker starts at 1, so
    // the value runs from 7 up to the quote at 9. Values with escaped quotes would be cut short,
    // which ids do not have.
    std::string quoted_field(const std::string& answer, std::string_view key) {
        const std::string marker = "\"" + std::string(key) + "\":\"";
        auto at = answer.find(marker);
        if (at == std::string::npos) return {};
        at += marker.size();
        return answer.substr(at, answer.find('"', at) - at);
    }

    // A host of the password user; the password is stored unless told otherwise.
    std::string save_host(bool with_password = true, std::string snippet_id = {}) {
        // User name and password are pasted into the JSON as they are, so the harness's values
        // must not need escaping. Without a stored password the session asks for one after the
        // host key.
        std::string auth = R"("auth":{"kind":"inline","username":")" + sshd().password_user() + "\"";
        if (with_password) auth += R"(,"password":{"action":"set","value":")" + sshd().password() + "\"}";
        auth += "}";
        std::string input = R"({"input":{"label":"harness","address":"127.0.0.1","port":)" +
                            std::to_string(sshd().port()) + "," + auth;
        // With no snippet the key is left out altogether instead of being sent as an empty id.
        if (!snippet_id.empty()) input += R"(,"startup_snippet_id":")" + snippet_id + "\"";
        input += "}}";
        auto saved = call("host_save", input);
        EXPECT_TRUE(saved.starts_with("resolve ")) << saved;
        return quoted_field(saved, "id");
    }

    // Opens a session and returns its id, or 0 after a refused open. `size` is columns, a comma,
    // then rows: in `80,24` the comma is at 2, which gives 80 and 24.
    std::uint64_t open(const std::string& host_id, bool run_startup = true, std::string_view size = "80,24") {
        const auto comma = size.find(',');
        auto answer = call("session_open", R"({"hostId":")" + host_id + R"(","cols":)" +
                                               std::string(size.substr(0, comma)) + R"(,"rows":)" +
                                               std::string(size.substr(comma + 1)) + R"(,"runStartup":)" +
                                               (run_startup ? "true" : "false") +
                                               R"(,"events":"__CHANNEL__:1","output":"__CHANNEL__:2"})");
        EXPECT_TRUE(answer.starts_with("resolve ")) << answer;
        if (!answer.starts_with("resolve ")) return 0;
        // `resolve ` is eight characters long, so `resolve 1` leaves `1` to convert. stoull throws
        // on text without a number, hence the return above for refusals.
        return std::stoull(answer.substr(8));
    }

    // The harness's host key is new to a fresh data folder: accept it.
    void accept_host_key(std::uint64_t id) {
        // The prompt must exist before it can be answered; it is the session's first, hence prompt
        // id 1. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("kind":"host_key")"); }, 20s));
        EXPECT_EQ(call("session_reply", id_args(id, R"(,"promptId":1,"reply":{"kind":"accept"})")),
                  "resolve null");
    }

    std::uint64_t open_connected(const std::string& host_id, bool run_startup = true) {
        const std::uint64_t id = open(host_id, run_startup);
        accept_host_key(id);
        // The wait also ends on a closed session, so a failed connect is reported at once with its
        // events instead of after 30 seconds. The check that follows tells the two outcomes apart.
        EXPECT_TRUE(wait_for(
            [](const Messages& m) { return has_event(m, R"("type":"connected")") || has_event(m, "closed"); },
            30s));
        EXPECT_TRUE(has_event(shell.channel_messages(), R"("type":"connected")"))
            << ::testing::PrintToString(events_of(shell.channel_messages()));
        return id;
    }

    // `more` must be empty or start with a comma, as it is pasted right behind the id: id 1 with
    // `,"path":"/"` gives `{"id":1,"path":"/"}`.
    std::string id_args(std::uint64_t id, std::string_view more = "") {
        return R"({"id":)" + std::to_string(id) + std::string(more) + "}";
    }

    // `text` goes into a JSON string unescaped, so a newline has to be written as a backslash and
    // an n, which the JSON parser turns into the real character. Raw literals with `\n` and plain
    // ones with `\\n` both do that.
    void write(std::uint64_t id, std::string_view text) {
        EXPECT_EQ(call("session_write", id_args(id, R"(,"data":")" + std::string(text) + "\"")),
                  "resolve null");
    }

    // Searches all output since the session opened, so a needle that appeared earlier matches at
    // once. Each step of a test therefore waits for a marker of its own.
    bool wait_output(std::string_view needle, std::chrono::milliseconds limit = 20s) {
        return wait_for([&](const Messages& m) { return output_of(m).find(needle) != std::string::npos; },
                        limit);
    }

    // Needs at least one recorded event, since back() on an empty list is undefined; callers wait
    // for an event first.
    std::string last_event() { return events_of(shell.channel_messages()).back(); }

    void expect_startup(bool run_startup, std::size_t typed);

    // The order of these members matters: they are destroyed in reverse, so the application goes
    // first, while the window shell and the data folder still exist.
    kelvo::testing::TempDir dir;
    kelvo::testing::FakeWindowShell shell;
    std::unique_ptr<application::Application> app;
};

TEST_F(SshSessionTest, AnOpenReportsItsStepsInOrderThenRelaysTheShell) {
    const std::string host = save_host();
    const std::uint64_t id = open_connected(host);
    // Ids start at 1 in a fresh application, and this is its first session.
    ASSERT_EQ(id, 1u);

    // ''-split words show the shell ran the line, not just the terminal's echo.
    write(id, R"(echo ro''und trip\n)");
    EXPECT_TRUE(wait_output("round trip\r\n")) << output_of(shell.channel_messages());

    const auto messages = shell.channel_messages();
    std::vector<std::string> events = events_of(messages);
    // An ASSERT, because the fixed indexes below would read past the end of a shorter list.
    ASSERT_GE(events.size(), 8u);
    EXPECT_EQ(events[0], R"({"type":"stage","stage":"connecting"})");
    EXPECT_NE(events[1].find(R"("code":"connecting")"), std::string::npos) << events[1];
    EXPECT_NE(events[2].find(R"("code":"reached")"), std::string::npos) << events[2];
    EXPECT_EQ(events[3], R"({"type":"stage","stage":"handshake"})");
    // Gives the position of an event, or the list's size when it is missing. The order checks
    // thereby catch absence too: a missing `authenticating` cannot be less than `opening`, and a
    // missing `opening` fails the bound `opening + 3 < size`. Positions are relative from here on
    // because the number of log entries during sign-in is not fixed by this test.
    const auto at = [&](std::string_view text) {
        return std::find(events.begin(), events.end(), text) - events.begin();
    };
    const auto authenticating = at(R"({"type":"stage","stage":"authenticating"})");
    const auto opening = at(R"({"type":"stage","stage":"opening_shell"})");
    EXPECT_LT(at(R"({"type":"log","entry":{"code":"host_key_accepted"}})"), authenticating);
    ASSERT_LT(authenticating, opening);
    ASSERT_LT(opening + 3, static_cast<std::ptrdiff_t>(events.size()));
    EXPECT_EQ(events[opening + 1], R"({"type":"log","entry":{"code":"shell_opening"}})");
    EXPECT_EQ(events[opening + 2], R"({"type":"log","entry":{"code":"shell_ready"}})");
    EXPECT_EQ(events[opening + 3], R"({"type":"connected"})");

    // No output before `connected`.
    for (const auto& [channel, text] : messages) {
        // Both channels are recorded in one list, which is what makes their relative order
        // visible. The loop stops at `connected`, as output after it is expected.
        if (channel == output_id) FAIL() << "output before connected: " << text;
        if (text == R"({"type":"connected"})") break;
    }

    write(id, R"(exit 3\n)");
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, "closed"); }, 20s));
    EXPECT_EQ(last_event(), R"({"type":"closed","reason":"exited","exit_status":3,"error":null})");

    // The session leaves the registry once its pump has passed the end on:
    // then every command on its id is told it is closed.
    const auto reply = [&] {
        return call("session_reply", id_args(id, R"(,"promptId":1,"reply":{"kind":"cancel"})"));
    };
    std::string late = reply();
    // Polls because the `closed` event can be seen before the session has left the registry. The
    // pauses alone add up to 20 seconds.
    for (int i = 0; i < 2000 && late != session_closed; ++i) {
        std::this_thread::sleep_for(10ms);
        late = reply();
    }
    EXPECT_EQ(late, session_closed);
    EXPECT_EQ(call("session_write", id_args(id, R"(,"data":"ls\n")")), session_closed);
}

// Closes while a prompt is still waiting for its answer. The end must be reported as the user's,
// with no error, and not as a failed sign-in.
TEST_F(SshSessionTest, ClosingAtThePasswordPromptEndsAsTheUsersClose) {
    const std::string host = save_host(false);
    const std::uint64_t id = open(host);
    accept_host_key(id);
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("kind":"password")"); }, 20s))
        << ::testing::PrintToString(events_of(shell.channel_messages()));

    // A second answer to the host-key prompt finds nothing.
    EXPECT_EQ(call("session_reply", id_args(id, R"(,"promptId":1,"reply":{"kind":"accept"})")),
              R"(reject {"code":"not_found","detail":null,"message":"prompt not found"})");
    // Typing and resizing while connecting are accepted (and typing is lost).
    write(id, "ls\\n");
    EXPECT_EQ(call("session_resize", id_args(id, R"(,"cols":0,"rows":0)")), "resolve null");

    EXPECT_EQ(call("session_close", id_args(id)), "resolve null");
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, "closed"); }, 20s));
    EXPECT_EQ(last_event(), R"({"type":"closed","reason":"user","exit_status":null,"error":null})");
    // No output at all shows that the `ls` typed during the connect never reached a shell.
    EXPECT_EQ(output_size(shell.channel_messages()), 0u);
}

// Our side's TCP connections to `port` in the ESTABLISHED state.
int established_to(std::uint16_t port) {
    int n = 0;
    // Both tables are read because an IPv4 connection made through an IPv6 socket is listed in the
    // second. A table that cannot be opened adds nothing to the count.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = remote.rfind(':');
            if (colon == std::string::npos || state != "01") continue;
            // The port is the hexadecimal part behind the last colon: `0100007F:1F90` is port
            // 8080. Matching the remote column leaves out the server's own end of a local
            // connection, where the port stands in the local column.
            if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) ++n;
        }
    }
    return n;
}

TEST_F(SshSessionTest, ClosingAConnectedSessionClosesItsConnection) {
    const std::string host = save_host();
    const std::uint64_t id = open_connected(host);
    write(id, R"(echo ready''now\n)");
    ASSERT_TRUE(wait_output("readynow\r\n")) << output_of(shell.channel_messages());
    // Establishes that the count sees the live connection; without this, the zero expected below
    // could also come from a count that finds nothing.
    ASSERT_EQ(established_to(sshd().port()), 1);

    EXPECT_EQ(call("session_close", id_args(id)), "resolve null");
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, "closed"); }, 20s));
    EXPECT_EQ(last_event(), R"({"type":"closed","reason":"user","exit_status":null,"error":null})");
    // Starts at 1 so that the loop runs. The socket may leave the table a little after the
    // `closed` event, so it is polled 1000 times with 10 ms between.
    int open = 1;
    for (int i = 0; i < 1000 && open != 0; ++i) {
        open = established_to(sshd().port());
        if (open != 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(open, 0) << "the closed session's TCP connection is still open after 10 s";
}

// At debug the log tells each move of the session's state, in order, each
// once: a session closed by the user signs in, runs, ends and is over.
TEST_F(SshSessionTest, TheLogTellsEachMoveOfTheSessionsState) {
    // The capture must be in place before the session opens, or the first move would be missed.
    kelvo::testing::LogCapture log(LogLevel::Debug);
    const std::uint64_t id = open_connected(save_host());
    EXPECT_EQ(call("session_close", id_args(id)), "resolve null");
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, "closed"); }, 20s));

    const std::string lead = "kelvo: debug: ssh: session " + std::to_string(id) + ": state ";
    std::vector<std::string> moves;
    // Strips the lead, so `session 1: state running -> ending` is kept as `running -> ending`.
    // Comparing the whole list then catches a missing, repeated or swapped move.
    for (const auto& line : log.lines())
        if (line.starts_with(lead)) moves.push_back(line.substr(lead.size()));
    const std::vector<std::string> expected = {
        "connecting -> opening",
        "opening -> running",
        "running -> ending",
        "ending -> ended",
    };
    EXPECT_EQ(moves, expected) << ::testing::PrintToString(log.lines());
}

// At info the log tells the steps the page's connection log shows, one line
// each and in order, up to the server's side going away, each line led by
// the session's id; no secret in it.
TEST_F(SshSessionTest, TheLogTellsEachStepUntilTheServerDrops) {
    kelvo::testing::LogCapture log(LogLevel::Info);
    const std::uint64_t id = open_connected(save_host());
    // The shell's parent is the server's side of this connection.
    write(id, R"(kill -9 $PPID\n)");
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("type":"closed")"); }, 20s));

    const std::string port = std::to_string(sshd().port());
    const std::string session = "kelvo: info: ssh: session " + std::to_string(id) + ": ";
    const std::vector<std::string> lines = log.lines();
    // Only the beginnings are compared, as the rest of some lines depends on the server, such as
    // its host key and the methods it offers.
    const std::string steps[] = {
        "connecting to 127.0.0.1:" + port,
        "reached 127.0.0.1:" + port,
        "host key ",
        "waiting for host_key",
        "host key accepted",
        "server offers ",
        "trying password (saved)",
        "authenticated by password",
        "opening the shell",
        "shell opened",
        // The drop says why, as the connection heard it.
        "closed (lost): ",
    };
    // The exact count means one extra line at info fails the test. It also has to stop the test
    // here, since the loop below uses the same index for `lines` and `steps`.
    ASSERT_EQ(lines.size(), std::size(steps)) << ::testing::PrintToString(lines);
    const std::string closed = last_event();
    EXPECT_NE(closed.find(R"("reason":"lost")"), std::string::npos) << closed;
    EXPECT_NE(closed.find(R"("error":{"code":")"), std::string::npos) << closed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with(session + steps[i])) << "line " << i << ": " << lines[i];
        EXPECT_EQ(lines[i].find(sshd().password()), std::string::npos) << lines[i];
    }
}

TEST_F(SshSessionTest, AnUnknownHostTakesNoId) {
    // A well-formed id that no host in the fresh data folder has.
    EXPECT_EQ(call("session_open", R"({"hostId":"7f1c2a36-64a4-4c7e-9d0b-1f2e3d4c5b6a","cols":80,"rows":24,)"
                                   R"("runStartup":true,"events":"__CHANNEL__:1","output":"__CHANNEL__:2"})"),
              R"(reject {"code":"not_found","detail":null,"message":"host not found"})");
    // The first successful open still gets id 1, so the refused one used none up.
    EXPECT_EQ(open(save_host(false)), 1u);
}

TEST_F(SshSessionTest, OutputStopsWhileUnacknowledgedAndResumesInOrder) {
    const std::uint64_t id = open_connected(save_host());
    // Zero bytes make the payload countable, since neither the prompt nor the echoed command
    // contains any. The split `DO''NE` keeps that echo from matching the marker before the command
    // has run.
    write(id, R"(stty -echo; head -c 8M /dev/zero; echo DO''NE\n)");

    // Held back: a little above the limit, then nothing more.
    ASSERT_TRUE(wait_for([](const Messages& m) { return output_size(m) > session_unacked_limit; }, 30s));
    // A quiet stretch in which a sender that ignored the limit would overrun it.
    std::this_thread::sleep_for(1500ms);
    auto messages = shell.channel_messages();
    std::size_t largest = 0;
    for (const auto& [channel, text] : messages)
        if (channel == output_id) largest = std::max(largest, text.size());
    const std::size_t held = output_size(messages);
    // The message that crosses the limit may begin just below it, so the bound allows one largest
    // message on top. The next check shows that the 8 MiB had not simply all arrived.
    EXPECT_LE(held, session_unacked_limit + largest);
    EXPECT_LT(held, std::size_t{8} << 20);

    // Acknowledging what arrived lets the rest through.
    std::size_t acked = 0;
    for (int round = 0; round < 2000; ++round) {
        const auto now = output_size(shell.channel_messages());
        if (now > acked) {
            // Acknowledges just what came since the last round: with 300 bytes seen and 200
            // acknowledged, it sends 100.
            EXPECT_EQ(call("session_ack", id_args(id, ",\"bytes\":" + std::to_string(now - acked))),
                      "resolve null");
            acked = now;
        }
        if (output_of(shell.channel_messages()).find("DONE") != std::string::npos) break;
        // The result is not needed, as the next round looks again; the wait only spares the loop
        // from spinning while nothing arrives.
        wait_for([&](const Messages& m) { return output_size(m) > acked; }, 1s);
    }
    const std::string all = output_of(shell.channel_messages());
    const auto done = all.find("DONE");
    ASSERT_NE(done, std::string::npos);
    const auto first_zero = all.find('\0');
    ASSERT_NE(first_zero, std::string::npos);
    // Every zero arrived, in one unbroken run, before the line after it.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\0'), std::ptrdiff_t{8} << 20);
    // The search gives the first position after the run of zeros, so equality proves a run of
    // exactly 8388608. Together with the count above, no zero lies outside it.
    EXPECT_EQ(all.find_first_not_of('\0', first_zero), first_zero + (std::size_t{8} << 20));
    EXPECT_GT(done, first_zero);
}

// A session started directly, its messages taken by the test instead of a pump.
class SshSessionReaderTest : public kelvo::testing::SshdTest {
  protected:
    state::SessionPlan plan() {
        state::SessionPlan made;
        made.credentials.host.address = "127.0.0.1";
        made.credentials.host.port = sshd().port();
        made.credentials.username = sshd().password_user();
        made.credentials.password = sshd().password();
        return made;
    }

    // Takes messages until `done` holds for an output seen so far.
    template <class Pred>
    bool take_until(MessageReceiver& receiver, const std::shared_ptr<ssh::SessionShared>& shared, Pred done) {
        // The fields are updated first and `done` is asked after each message, so it takes no
        // argument and reads `output_`, `connected_` or `closed_`. These carry over from one call
        // to the next, so output taken earlier still counts.
        return sessions::testing::take_messages(receiver, *shared, [&](const SessionMessage& message) {
            if (auto* output = std::get_if<MessageOutput>(&message)) {
                output_.append(output->bytes.begin(), output->bytes.end());
                largest_ = std::max(largest_, output->bytes.size());
            } else if (auto* event = std::get_if<MessageEvent>(&message)) {
                if (std::holds_alternative<kelvo::payload::EventConnected>(event->event)) connected_ = true;
                if (std::holds_alternative<kelvo::payload::EventClosed>(event->event)) closed_ = true;
            }
            return done();
        });
    }

    kelvo::testing::TempDir dir;
    // The initializer uses `dir`, which therefore has to stay declared above this member.
    std::shared_ptr<known_hosts::SharedKnownHosts> known = [this] {
        auto made = std::make_shared<known_hosts::SharedKnownHosts>();
        made->store.path = dir / "known_hosts.json";
        return made;
    }();
    std::string output_;
    std::size_t largest_ = 0;
    bool connected_ = false;
    bool closed_ = false;
};

// Acknowledged output the pump does not take stays in the channel: the
// reader waits while a quarter MiB is queued, and everything arrives in order
// once the pump takes it again.
TEST_F(SshSessionReaderTest, OutputWaitsInTheChannelWhileThePumpIsBehind) {
    auto channel = message_channel(1);
    // A second sender, copied before the original is moved into the session, lets the test read
    // how many bytes are queued.
    MessageSender queue = channel.sender;
    auto started = session_start(plan(), 80, 24, known, std::move(channel.sender));
    ASSERT_TRUE(take_until(channel.receiver, started.shared, [&] { return connected_; }));
    // Written straight to the terminal without JSON, so this `\n` is already a real newline.
    ASSERT_TRUE(started.terminal->write("stty -echo; head -c 16M /dev/zero; echo DO''NE\n"));
    // Stops taking only once the zeros have begun, so the output is known to be flowing when the
    // pump falls behind.
    ASSERT_TRUE(take_until(channel.receiver, started.shared,
                           [&] { return output_.find('\0') != std::string::npos; }));

    // The page acknowledges all it is sent, but the pump takes nothing.
    std::size_t queued = 0;
    for (int round = 0; round < 30; ++round) {
        // Acknowledges 2^40 bytes, far more than the 16 MiB to come, so that the unacknowledged
        // limit does not hold the reader back and the queue's own limit is what gets tested.
        started.terminal->ack(std::uint64_t{1} << 40);
        std::this_thread::sleep_for(50ms);
        queued = std::max(queued, queue.queued_output());
    }
    // Something must have been queued, or the upper bound below would hold without testing
    // anything. `queued` is the peak over 30 samples, 50 ms apart.
    EXPECT_GT(queued, 0u);
    EXPECT_LE(queued, session_queued_limit + (std::size_t{1} << 16));

    ASSERT_TRUE(take_until(channel.receiver, started.shared, [&] {
        // Acknowledging inside the condition repeats it after each message taken, which keeps the
        // other limit out of the way while the queue drains.
        started.terminal->ack(std::uint64_t{1} << 40);
        return output_.find("DONE") != std::string::npos;
    }));
    const auto first_zero = output_.find('\0');
    EXPECT_EQ(std::count(output_.begin(), output_.end(), '\0'), std::ptrdiff_t{16} << 20);
    EXPECT_EQ(output_.find_first_not_of('\0', first_zero), first_zero + (std::size_t{16} << 20));
    // Gives up the test's own sender before the close, leaving the session's side as the one that
    // sends.
    queue = MessageSender();
    started.terminal->close();
    // This fixture has no TearDown of its own, so the test itself waits for the session to end.
    EXPECT_TRUE(take_until(channel.receiver, started.shared, [&] { return closed_; }));
}

// The snippet types two lines (CRLF between them); `typed` is how often each runs.
void SshSessionTest::expect_startup(bool run_startup, std::size_t typed) {
    // The snippet is saved before the host because the host refers to it by id. Its words are
    // split by quotes, so the terminal's echo shows `st''art` and only a line that ran prints
    // `start`.
    auto snippet = call("snippet_save", R"({"input":{"name":"start","script":"echo st''art\r\necho u''p"}})");
    const std::string snippet_id = quoted_field(snippet, "id");
    ASSERT_FALSE(snippet_id.empty()) << snippet;
    const std::uint64_t id = open_connected(save_host(true, snippet_id), run_startup);
    // Past the latest moment the snippet could be typed.
    std::this_thread::sleep_for(3500ms);
    // The shell handles its input in order, so once this marker is printed, anything typed before
    // it has run and the counts below are final.
    write(id, R"(echo DO''NE\n)");
    ASSERT_TRUE(wait_output("DONE\r\n"));
    const std::string all = output_of(shell.channel_messages());
    EXPECT_EQ(count_of(all, "start\r\n"), typed) << all;
    EXPECT_EQ(count_of(all, "up\r\n"), typed) << all;
}

TEST_F(SshSessionTest, TheStartupSnippetIsTypedOnce) {
    expect_startup(true, 1);
}

// The host still has its snippet here; the flag given at open is all that differs from the test
// above.
TEST_F(SshSessionTest, WithoutRunStartupNothingIsTyped) {
    expect_startup(false, 0);
}

// A server that ends the sign-in after two refused passwords.
class SshSessionMaxAuthTriesTest : public SshSessionTest {
  protected:
    kelvo::testing::SshdOptions sshd_options() const override { return {.settings = {"MaxAuthTries 2"}}; }
};

TEST_F(SshSessionMaxAuthTriesTest, TheServersEndClosesTheTabWithItsWord) {
    // Built by hand because save_host() stores the right password. The four closing braces end the
    // password, the auth, the input and the whole object.
    std::string input = R"({"input":{"label":"harness","address":"127.0.0.1","port":)" +
                        std::to_string(sshd().port()) + R"(,"auth":{"kind":"inline","username":")" +
                        sshd().password_user() + R"(","password":{"action":"set","value":"wrong"}}}})";
    auto saved = call("host_save", input);
    ASSERT_TRUE(saved.starts_with("resolve ")) << saved;
    const std::uint64_t id = open(quoted_field(saved, "id"));
    accept_host_key(id);
    // The stored wrong password uses up the first of the two tries, and its refusal leads to this
    // prompt. It is the session's second, after the host key, hence prompt id 2 in the reply.
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("kind":"password")"); }, 20s))
        << ::testing::PrintToString(events_of(shell.channel_messages()));
    EXPECT_EQ(
        call("session_reply",
             id_args(id, R"(,"promptId":2,"reply":{"kind":"text","value":"wrong too","remember":false})")),
        "resolve null");
    // Bounded, not timed: the server ends the connection on the second refusal.
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("type":"closed")"); }, 10s))
        << "no closed event 10 s after the server ended the sign-in: "
        << ::testing::PrintToString(events_of(shell.channel_messages()));
    // What the page's dropped hint reads: an ssh error after the host key,
    // and not a refused sign-in.
    const std::string closed = last_event();
    EXPECT_NE(closed.find(R"("reason":"failed")"), std::string::npos) << closed;
    EXPECT_NE(closed.find(R"("code":"ssh")"), std::string::npos) << closed;
    EXPECT_NE(closed.find("Too many authentication failures"), std::string::npos) << closed;
    EXPECT_TRUE(has_event(shell.channel_messages(), R"("code":"host_key_accepted")"));
}

// A server that allows one session channel per connection.
class SshSessionOneChannelTest : public SshSessionTest {
  protected:
    kelvo::testing::SshdOptions sshd_options() const override { return {.settings = {"MaxSessions 1"}}; }
};

TEST_F(SshSessionOneChannelTest, FilesProbesAndCommandsGoOnAConnectionOfTheirOwn) {
    const std::string host = save_host();
    const std::uint64_t id = open_connected(host);
    write(id, R"(echo ready''now\n)");
    ASSERT_TRUE(wait_output("readynow\r\n")) << output_of(shell.channel_messages());

    // The shell already holds the one session channel its connection may have, so this listing
    // cannot share that connection.
    const auto listed = call("sftp_list", id_args(id, R"(,"path":"/")"));
    EXPECT_TRUE(listed.starts_with("resolve [")) << listed;
    EXPECT_NE(listed.find(R"("name":"etc")"), std::string::npos) << listed;
    const auto stats = call("session_stats", id_args(id));
    EXPECT_TRUE(stats.starts_with("resolve {")) << stats;
    // The shell's folder cannot be told from beside another connection's
    // shell, so it may be unknown, but the probe runs.
    const auto cwd = call("session_cwd", id_args(id));
    EXPECT_TRUE(cwd.starts_with("resolve ")) << cwd;
    const auto login_shell = call("session_shell", id_args(id));
    EXPECT_TRUE(login_shell.starts_with("resolve \"")) << login_shell;
    // The round trip asks the shell's own connection, which answers it.
    EXPECT_EQ(call("session_check", id_args(id)), "resolve true");
    // The shell still answers beside them, and the host key was asked once.
    write(id, R"(echo still''here\n)");
    EXPECT_TRUE(wait_output("stillhere\r\n")) << output_of(shell.channel_messages());
    // Counts prompts over the session's whole life. Exactly one shows that the further connections
    // relied on the key accepted at the start instead of asking again.
    std::size_t host_key_prompts = 0;
    for (const auto& event : events_of(shell.channel_messages()))
        host_key_prompts += event.find(R"("kind":"host_key")") != std::string::npos;
    EXPECT_EQ(host_key_prompts, 1u);
    // The shell's connection plus at least one more; how many the commands share is left open.
    EXPECT_GE(established_to(sshd().port()), 2);

    // Every connection of the tab goes with it.
    EXPECT_EQ(call("session_close", id_args(id)), "resolve null");
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, "closed"); }, 20s));
    int open = established_to(sshd().port());
    for (int i = 0; i < 1000 && open != 0; ++i) {
        std::this_thread::sleep_for(10ms);
        open = established_to(sshd().port());
    }
    EXPECT_EQ(open, 0) << "a connection of the closed tab is still open after 10 s";
}

// The ending is added only where it is missing: an empty script gives one CR, `a\r` stays as it
// is, and `a\n\n` becomes `a\r\r` with no third CR.
TEST(ScriptKeystrokes, LinesOfTextEachWithEnter) {
    // `\302\233` is the UTF-8 form of U+009B, a C1 control, and is dropped whole, while `\302\240`
    // is U+00A0, just past that range, and stays. Of `\033[201~` only the ESC goes; the printable
    // rest is kept. The last script is given its length of 4, as a plain literal would end at its
    // zero byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ls\npwd", "ls\rpwd\r"},
        {"ls\r\npwd\r\n", "ls\rpwd\r"},
        {"", "\r"},
        {"a\r", "a\r"},
        {"a\n\n", "a\r\r"},
        // Keys that would act inside a line are left out; tabs and text stay
        // (octal escapes, as a hex escape would run on into the next letter).
        {"echo a\017b", "echo ab\r"},
        {"echo a\033[201~b", "echo a[201~b\r"},
        {"a\302\233b\302\240\tc", "ab\302\240\tc\r"},
        {std::string("a\0\177b", 4), "ab\r"},
    };
    for (const auto& [script, typed] : cases) EXPECT_EQ(script_keystrokes(script), typed) << script;
}

}  // namespace
}  // namespace kelvo::app::sessions
