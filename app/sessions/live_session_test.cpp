// What a live SSH session does beside its terminal, through the commands as
// the page calls them, against the harness's sshd: the probes, the round
// trip, the system probe on connect and the forwarded agent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/application/application.h"
#include "app/sessions/key_install_task.h"
#include "app/sessions/live_session_commands.h"
#include "app/sessions/session_sftp.h"
#include "app/sessions/testing/message_take.h"
#include "app/state/app_state.h"
#include "app/state/session_registry.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/keys/key_text.h"
#include "core/model/uuid.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "core/text/time.h"
#include "core/vault/catalogue_ops.h"
#include "tests/fake_window_shell.h"
#include "tests/process_tree.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::sessions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvo::testing::CallRecord;
using Messages = std::vector<std::pair<std::uint32_t, std::string>>;

// The calls name this channel as `__CHANNEL__:1`. The helpers below treat each message with
// another number as terminal output.
constexpr std::uint32_t events_id = 1;
// The whole answer as answer_of words it, with the error's fields in the order json::write_compact
// gives them, so tests can compare the complete text.
constexpr const char* session_closed =
    R"(reject {"code":"session_closed","detail":null,"message":"the session is closed"})";

// `from` indexes the full message list, output included. Take it from channel_messages().size()
// before the action under test, or an event left by an earlier session matches as well.
bool has_event(const Messages& messages, std::string_view needle, std::size_t from = 0) {
    for (std::size_t i = from; i < messages.size(); ++i)
        if (messages[i].first == events_id && messages[i].second.find(needle) != std::string::npos)
            return true;
    return false;
}

// Joins the pieces before anyone searches them, since a mark may be split over two messages. The
// output of all sessions runs together here, so a test with several sessions has to filter by
// channel itself.
std::string output_of(const Messages& messages) {
    std::string out;
    for (const auto& [id, text] : messages)
        if (id != events_id) out += text;
    return out;
}

// Empty when no event has come yet.
std::string last_event(const Messages& messages) {
    std::string last;
    for (const auto& [id, text] : messages)
        if (id == events_id) last = text;
    return last;
}

// Runs the whole application against the harness's sshd. Calls go in by name with JSON arguments,
// as the page makes them, and events and output are read back from the fake window shell. A test
// calls start(), saves a host and opens a session; the helpers turn each answer into text that
// starts with "resolve " or "reject ".
class LiveSessionTest : public kelvo::testing::SshdTest {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // The base may skip the test or fail for good; GoogleTest still returns here afterwards,
        // so the rest must be left out by hand.
        if (IsSkipped() || HasFatalFailure()) return;
        data = dir / "data";
    }
    // Kept out of SetUp so that a test can first put keys into the data folder, which the
    // application then finds when it is created.
    void start() {
        app = application::Application::create({.data_dir = data});
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }
    void TearDown() override {
        // Comes first: a frozen server could not take part in closing the sessions.
        resume_server();
        // Null when the test was skipped or ended before start().
        if (!app) return;
        call("session_close_all", "{}");
        // Gives the sessions time to wind down before the application is destroyed. The result is
        // not checked, so a missing event costs up to 20 s but fails nothing.
        wait_for([](const Messages& m) { return has_event(m, R"("type":"closed")"); }, 20s);
    }

    // Polls the complete message list each time, so `done` sees old messages again and has to skip
    // them itself. The condition is tested before the clock, which means one that already holds
    // succeeds whatever the limit.
    template <class Pred>
    bool wait_for(Pred done, std::chrono::milliseconds limit = 10s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!done(shell.channel_messages())) {
            if (std::chrono::steady_clock::now() >= give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Sends the call without waiting for its answer. The record lets a test act while the call is
    // pending, for instance close the session under a waiting write, and collect the result later
    // with answer_of.
    std::shared_ptr<CallRecord> start_call(std::string name, std::string_view args) {
        auto value = json::parse_value(args);
        EXPECT_TRUE(value) << args;
        std::shared_ptr<CallRecord> record;
        // Arguments that do not parse have already failed the test; an empty value keeps the call
        // well formed so that a record still comes back.
        auto delivered = kelvo::testing::make_call(name, value ? *value : json::Value(), record);
        EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        return record;
    }
    static std::string answer_of(const std::shared_ptr<CallRecord>& record) {
        // The text matches neither prefix, so a comparison fails and shows what happened instead
        // of hanging.
        if (!record->wait_done(30s)) return "<never answered>";
        if (record->resolved) return "resolve " + record->value;
        return "reject " + json::write_compact(record->error);
    }
    std::string call(std::string name, std::string_view args) {
        return answer_of(start_call(std::move(name), args));
    }

    // `more` has to bring its own leading comma: id 7 with `,"promptId":1` gives
    // {"id":7,"promptId":1}.
    std::string id_args(std::uint64_t id, std::string_view more = "") {
        return R"({"id":)" + std::to_string(id) + std::string(more) + "}";
    }

    // Returns the new host's id, or an empty string when saving failed. Without a password the
    // stored one is cleared, so that connecting has to prompt for it.
    std::string save_host(bool agent_forwarding = false, bool with_password = true) {
        const std::string password = with_password
                                         ? R"({"action":"set","value":")" + sshd().password() + R"("})"
                                         : std::string(R"({"action":"clear"})");
        // The brace after the password closes "auth", so "agent_forwarding" lands beside it in
        // "input". The last two braces then close "input" and the outer object.
        std::string input = R"({"input":{"label":"harness","address":"127.0.0.1","port":)" +
                            std::to_string(sshd().port()) + R"(,"auth":{"kind":"inline","username":")" +
                            sshd().password_user() + R"(","password":)" + password + "}";
        if (agent_forwarding) input += R"(,"agent_forwarding":true)";
        input += "}}";
        auto saved = call("host_save", input);
        EXPECT_TRUE(saved.starts_with("resolve ")) << saved;
        // Cuts off "resolve ", which is 8 characters. The min guards against a shorter answer, for
        // which substr would throw instead of letting the failed EXPECT be reported.
        auto host = json::parse_value(std::string_view(saved).substr(std::min<std::size_t>(saved.size(), 8)));
        const json::Value* id = host ? host->find("id") : nullptr;
        return id && id->is_string() ? id->as_string() : std::string();
    }

    // Opens a session, accepts the host key when it is new and waits for `connected`.
    std::uint64_t open_connected(const std::string& host_id, bool new_host_key = true) {
        // Sessions opened one after another share channels 1 and 2, so the waits below must not
        // see the events of the session before.
        const std::size_t from = shell.channel_messages().size();
        auto answer = call("session_open", R"({"hostId":")" + host_id +
                                               R"(","cols":80,"rows":24,"runStartup":false,)"
                                               R"("events":"__CHANNEL__:1","output":"__CHANNEL__:2"})");
        EXPECT_TRUE(answer.starts_with("resolve ")) << answer;
        if (!answer.starts_with("resolve ")) return 0;
        // "resolve 12" becomes 12.
        const std::uint64_t id = std::stoull(answer.substr(8));
        // Pass false once the key has been accepted in the same application: no prompt comes then,
        // and the wait would run out. The reply names prompt 1 because the host key is the first
        // thing this session asks about.
        if (new_host_key) {
            EXPECT_TRUE(
                wait_for([&](const Messages& m) { return has_event(m, R"("kind":"host_key")", from); }, 20s));
            EXPECT_EQ(call("session_reply", id_args(id, R"(,"promptId":1,"reply":{"kind":"accept"})")),
                      "resolve null");
        }
        EXPECT_TRUE(wait_for(
            [&](const Messages& m) {
                // A failed connection ends the wait as well, so the test learns of it at once
                // rather than after 30 s; the check below then tells the two apart.
                return has_event(m, R"("type":"connected")", from) ||
                       has_event(m, R"("type":"closed")", from);
            },
            30s));
        EXPECT_TRUE(has_event(shell.channel_messages(), R"("type":"connected")", from));
        return id;
    }

    void write(std::uint64_t id, std::string_view text) {
        EXPECT_EQ(call("session_write", id_args(id, R"(,"data":")" + std::string(text) + "\"")),
                  "resolve null");
    }

    // Freezes or kills the server's side of every connection.
    void signal_server(int signal) {
        // Freezing is remembered so that TearDown can undo it when the test stops halfway. Other
        // signals go to the processes below sshd as they are at this moment; sshd itself is not
        // signalled, so new connections remain possible.
        if (signal == SIGSTOP) {
            kelvo::testing::stop_descendants(sshd().pid());
            stopped = true;
            return;
        }
        for (pid_t pid : kelvo::testing::descendants(sshd().pid())) ::kill(pid, signal);
    }
    void resume_server() {
        // Does nothing unless signal_server froze something, so it may be called again. The
        // harness pointer is tested because TearDown also runs after a SetUp that started no
        // server.
        if (sshd_ && stopped) signal_server(SIGCONT);
        stopped = false;
    }

    // Declared before `app`, as is the shell: members are destroyed in reverse order, so the
    // application goes first, while its data folder and window still exist.
    kelvo::testing::TempDir dir;
    fs::path data;
    kelvo::testing::FakeWindowShell shell;
    std::unique_ptr<application::Application> app;
    bool stopped = false;
};

// Walks one session through the probes in turn, then opens a second one on the same host. The
// order matters, because the count of vault events at the end rests on a baseline taken before the
// first session.
TEST_F(LiveSessionTest, ProbesReadTheLiveSession) {
    start();
    const std::string host = save_host();
    const auto vault_changed = [&] {
        std::size_t n = 0;
        for (const auto& event : shell.events()) n += event.name == "vault-changed";
        return n;
    };
    // Taken after the host was saved, so that what saving emitted is already counted.
    const std::size_t changed_before = vault_changed();
    const std::uint64_t id = open_connected(host);

    EXPECT_EQ(call("session_check", id_args(id)), "resolve true");
    EXPECT_EQ(call("session_shell", id_args(id)), R"(resolve "bash")");

    // The directory follows the terminal's shell.
    write(id, R"(cd /tmp\n)");
    std::string cwd;
    // The write may be answered before the shell has run cd, so the old directory can still come
    // back for a while. Fifty tries, 100 ms apart, allow at least 5 s.
    for (int i = 0; i < 50 && cwd != R"(resolve "/tmp")"; ++i) {
        cwd = call("session_cwd", id_args(id));
        if (cwd != R"(resolve "/tmp")") std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(cwd, R"(resolve "/tmp")");

    // A program in the foreground is asked before its shell.
    write(id, R"((cd /var \u0026\u0026 exec sleep 30)\n)");
    // The parentheses make the shell change directory in a subshell, which exec then replaces with
    // sleep. The login shell itself stays in /tmp, so an answer of /var can only come from the
    // foreground program. `cwd` still holds /tmp here, which makes the loop start.
    for (int i = 0; i < 50 && cwd != R"(resolve "/var")"; ++i) {
        cwd = call("session_cwd", id_args(id));
        if (cwd != R"(resolve "/var")") std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(cwd, R"(resolve "/var")");
    // Ctrl-C ends the sleep and gives the terminal back to the login shell.
    write(id, R"(\u0003)");

    const std::string stats = call("session_stats", id_args(id));
    ASSERT_TRUE(stats.starts_with("resolve {")) << stats;
    auto record = json::parse_value(std::string_view(stats).substr(8));
    ASSERT_TRUE(record);
    // A field that is missing fails the first check; one that is there but null fails the second.
    for (const char* field : {"cpu_percent", "cores", "mem_total", "mem_available", "disk_total", "disk_free",
                              "uptime_secs", "load1"}) {
        const json::Value* value = record->find(field);
        ASSERT_NE(value, nullptr) << field;
        EXPECT_TRUE(value->is_number()) << field << " in " << stats;
    }

    // The system probe that started on `connected` stored Debian, once.
    for (int i = 0; i < 200 && vault_changed() == changed_before; ++i) std::this_thread::sleep_for(50ms);
    // The loop above gives up after 200 waits of 50 ms, about 10 s, so a probe that stored nothing
    // fails here. More than one event fails too.
    EXPECT_EQ(vault_changed(), changed_before + 1);
    const std::string snapshot = call("vault_snapshot", "{}");
    EXPECT_NE(snapshot.find(R"("os":{"id":"debian")"), std::string::npos) << snapshot;

    // A second session on the same host finds the same system: no new event.
    call("session_close", id_args(id));
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("type":"closed")"); }));
    // The host key was accepted for the first session, so no prompt is expected.
    const std::uint64_t second = open_connected(host, false);
    EXPECT_EQ(call("session_check", id_args(second)), "resolve true");
    // An event that must not come cannot be polled for, hence a fixed wait that gives the second
    // probe time to finish.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(vault_changed(), changed_before + 1);
}

// Both cases end in the same answer: an id that is not in the registry, and a registered session
// that has no connection yet.
TEST_F(LiveSessionTest, UnknownAndNotReadySessionsAreClosed) {
    start();
    for (const char* name : {"session_check", "session_stats", "session_shell", "session_cwd"})
        EXPECT_EQ(call(name, id_args(977)), session_closed) << name;

    // Still connecting: the host key waits for an answer.
    auto answer = call("session_open", R"({"hostId":")" + save_host() +
                                           R"(","cols":80,"rows":24,"runStartup":false,)"
                                           R"("events":"__CHANNEL__:1","output":"__CHANNEL__:2"})");
    ASSERT_TRUE(answer.starts_with("resolve ")) << answer;
    const std::uint64_t id = std::stoull(answer.substr(8));
    // From here the session stays as it is, because nothing answers the prompt. That makes the
    // checks below independent of how fast the server is.
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("kind":"host_key")"); }, 20s));
    for (const char* name : {"session_check", "session_stats", "session_shell", "session_cwd"})
        EXPECT_EQ(call(name, id_args(id)), session_closed) << name;
}

// A server that stops answering: the round trip gives up after its limit,
// answers false, and the session ends as lost.
TEST_F(LiveSessionTest, AnUnansweredRoundTripLosesTheSession) {
    // The check gives up after session_check_limit, 6 s, which is well inside the 30 s answer_of
    // allows. The "resolve false" is therefore the command's own answer.
    start();
    const std::uint64_t id = open_connected(save_host());
    signal_server(SIGSTOP);
    EXPECT_EQ(call("session_check", id_args(id)), "resolve false");
    // Thawing now cannot rescue the session: session_check tells the terminal it is lost before it
    // answers false.
    resume_server();
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("type":"closed")"); }, 20s));
    // The error is null here, unlike the drop after unanswered keepalives, which carries a
    // timeout.
    EXPECT_EQ(last_event(shell.channel_messages()),
              R"({"type":"closed","reason":"lost","exit_status":null,"error":null})");
}

// Silence is counted from the server's last byte: a server that freezes is
// dropped 45 s after the last thing it sent, wherever that falls within the
// 15 s keepalive interval. Three sessions at once, each frozen at its own
// offset after `connected`.
TEST_F(LiveSessionTest, AFrozenServerIsDropped45SecondsAfterItsLastBytes) {
    using Steady = std::chrono::steady_clock;
    start();
    const std::string host = save_host();
    // One session with its own pair of channels and two measured moments. Each moment is kept as
    // the poll that saw it and the poll before, since the true time lies between them.
    struct Watched {
        int offset_s;
        std::uint32_t events;
        std::uint32_t output;
        std::uint64_t id = 0;
        // Each moment is seen at a poll; it fell after the poll before it.
        std::optional<Steady::time_point> last_bytes;
        // Set together with `last_bytes`, to the time of the poll before.
        Steady::time_point last_bytes_after{};
        std::optional<Steady::time_point> closed_at;
        Steady::time_point closed_after{};
        std::string closed;
        // The stopped processes, kept so that they can be woken however the test ends.
        std::vector<pid_t> frozen;
    };
    // The first entry prints its mark 2 s after connecting, sends events on channel 1 and output
    // on channel 2.
    std::vector<Watched> sessions = {{2, 1, 2}, {6, 3, 4}, {10, 5, 6}};
    struct Thaw {
        std::vector<Watched>& sessions;
        // An ASSERT below leaves the test at once, and TearDown would not wake these processes,
        // because they are stopped without signal_server and its flag. The guard is declared after
        // `sessions`, so it runs while the list still exists.
        ~Thaw() {
            for (auto& s : sessions)
                for (pid_t pid : s.frozen) ::kill(pid, SIGCONT);
        }
    } thaw{sessions};
    // Like has_event, but for a channel of choice, and it hands back the event's text so that the
    // closing event can be compared in full. Empty means not found.
    const auto event_on = [](const Messages& m, std::uint32_t channel, std::string_view needle) {
        for (const auto& [id, text] : m)
            if (id == channel && text.find(needle) != std::string::npos) return text;
        return std::string();
    };

    for (auto& s : sessions) {
        auto answer =
            call("session_open", R"({"hostId":")" + host +
                                     R"(","cols":80,"rows":24,"runStartup":false,"events":"__CHANNEL__:)" +
                                     std::to_string(s.events) + R"(","output":"__CHANNEL__:)" +
                                     std::to_string(s.output) + R"("})");
        ASSERT_TRUE(answer.starts_with("resolve ")) << answer;
        s.id = std::stoull(answer.substr(8));
        // The first session meets an unknown host key; the others find it accepted.
        if (&s == &sessions.front()) {
            ASSERT_TRUE(wait_for(
                [&](const Messages& m) { return !event_on(m, s.events, R"("kind":"host_key")").empty(); },
                20s));
            EXPECT_EQ(call("session_reply", id_args(s.id, R"(,"promptId":1,"reply":{"kind":"accept"})")),
                      "resolve null");
        }
        ASSERT_TRUE(wait_for(
            [&](const Messages& m) { return !event_on(m, s.events, R"("type":"connected")").empty(); }, 30s))
            << "waited 30 s for session " << s.id << " to connect";
        // The octal escape keeps the typed line's echo from looking like the mark.
        write(s.id, "sleep " + std::to_string(s.offset_s) +
                        R"(; printf 'k\\055mark %s\\n' $PPID; exec sleep 600\n)");
    }

    // Freezes each session's server processes as soon as its mark arrives,
    // then waits for every session's end: bounded, 55 s after its mark.
    const auto marks_by = Steady::now() + 40s;
    // Stands for the poll before the first one.
    Steady::time_point polled = Steady::now();
    for (;;) {
        // One copy of the messages and one clock reading serve all three sessions in this round,
        // so their moments are measured alike.
        const auto messages = shell.channel_messages();
        const auto now = Steady::now();
        bool waiting = false;
        for (auto& s : sessions) {
            // The mark is acted on once. After it the shell has become a silent sleep, and its
            // processes are frozen.
            if (!s.last_bytes) {
                std::string out;
                for (const auto& [id, text] : messages)
                    if (id == s.output) out += text;
                const auto at = out.find("k-mark ");
                // The line end must be there too: with half a line, process 4123 could be read as
                // 41 and the wrong process would be stopped.
                const auto end = at == std::string::npos ? at : out.find("\r\n", at);
                if (end != std::string::npos) {
                    s.last_bytes = now;
                    s.last_bytes_after = polled;
                    // The server's process that talks to us, and the shell below it.
                    const pid_t child = static_cast<pid_t>(std::stol(out.substr(at + 7, end - at - 7)));
                    // The mark is 7 characters long, so the number runs from `at + 7` to the line
                    // end. The list of descendants leaves out the process itself, which is why it
                    // is added separately.
                    s.frozen = kelvo::testing::descendants(child);
                    s.frozen.push_back(child);
                    // Stopped processes keep their sockets open but send nothing, so the client
                    // sees silence and not a broken connection.
                    for (pid_t pid : s.frozen) ::kill(pid, SIGSTOP);
                } else {
                    ASSERT_LT(now, marks_by) << "waited 40 s for the mark of session " << s.id << ": " << out;
                }
            }
            if (!s.closed_at) {
                s.closed = event_on(messages, s.events, R"("type":"closed")");
                if (!s.closed.empty()) {
                    s.closed_at = now;
                    s.closed_after = polled;
                }
            }
            if (!s.closed_at) {
                waiting = true;
                if (s.last_bytes) {
                    // The expected 45 s plus 10 s of slack. Without this bound a session that
                    // never closes would keep the loop going.
                    ASSERT_LT(now, *s.last_bytes + 55s)
                        << "waited 55 s after the last bytes for session " << s.id << " to close";
                }
            }
        }
        if (!waiting) break;
        // Moved on only when another round follows, so `polled` is the previous round's time
        // whenever a moment is recorded.
        polled = now;
        std::this_thread::sleep_for(10ms);
    }

    for (const auto& s : sessions) {
        SCOPED_TRACE(s.offset_s);
        ASSERT_TRUE(s.last_bytes && s.closed_at);
        // The drop says why: the keepalives went unanswered.
        EXPECT_EQ(s.closed, R"({"type":"closed","reason":"lost","exit_status":null,)"
                            R"("error":{"code":"timeout","message":"connection timed out","detail":null}})");
        // A busy machine polls late: the silence lies between the shortest
        // and the longest the polls allow.
        const auto longest = std::chrono::duration<double>(*s.closed_at - s.last_bytes_after).count();
        // Say the mark was seen at 10.00 s after a poll at 9.99 s, and the end at 55.02 s after a
        // poll at 55.01 s. The longest possible silence is then 45.03 s and the shortest 45.01 s.
        const auto shortest = std::chrono::duration<double>(s.closed_after - *s.last_bytes).count();
        // Fails only if even the longest reading is under 43 s or even the shortest is over 47 s.
        // A slow poll widens the range and so cannot fail the test by itself.
        EXPECT_GE(longest, 43.0);
        EXPECT_LE(shortest, 47.0);
    }
}

// The load sample takes about a second: the server goes away meanwhile, and
// the probe fails rather than answering with what it half read.
TEST_F(LiveSessionTest, AConnectionLostMidProbeIsAFailure) {
    start();
    const std::uint64_t id = open_connected(save_host());
    // Started without waiting, so that the server can be killed while the script runs.
    auto stats = start_call("session_stats", id_args(id));
    // Long enough for the script to have begun, and well short of the second its sample takes.
    std::this_thread::sleep_for(300ms);
    signal_server(SIGKILL);
    const std::string answer = answer_of(stats);
    // Checks the error's kind and leaves its message open, since that depends on how the break was
    // noticed.
    EXPECT_TRUE(answer.starts_with(R"(reject {"code":"ssh")")) << answer;
}

// A shell that stops itself before it reads what is typed next, and the page's
// way of sending a paste: one write at a time, each once the one before was
// answered.
class PacedWriteTest : public LiveSessionTest {
  protected:
    // 256 KiB, so the 16 MiB used below are 64 pieces.
    static constexpr std::size_t piece = 256 * 1024;

    void TearDown() override {
        // A stopped shell has to be woken before the sessions are closed. The test for a value
        // above 1 also matters because kill with 0 would signal the test's own process group.
        if (shell_pid > 1) ::kill(shell_pid, SIGCONT);
        LiveSessionTest::TearDown();
    }

    // Types `then` behind a command that sets the terminal raw (every byte
    // reaches the reader as typed) and stops the shell; waits until it stopped.
    void stop_shell(std::uint64_t id, std::string_view then) {
        // The commands share one line, so `then` has been read by the shell before it stops and
        // runs as soon as it is woken. Bytes typed later stay in the raw terminal for the program
        // that `then` starts. `\r` is the Enter key, and `\\n` reaches printf as a backslash and
        // an n.
        write(id, R"(stty raw -echo -iexten; printf 'READY %s\\n' $$; kill -STOP $$; )" + std::string(then) +
                      R"(\r)");
        ASSERT_TRUE(wait_for(
            [&](const Messages& m) {
                // The echoed command line holds "READY %s"; the shell's line a number.
                const std::string out = output_of(m);
                // Goes through each "READY " in turn, because the echoed command comes first. A
                // match needs a digit straight after those 6 characters, and a line end behind it
                // so that the number is complete.
                for (auto at = out.find("READY "); at != std::string::npos; at = out.find("READY ", at + 1)) {
                    if (out.find('\n', at) == std::string::npos ||
                        !std::isdigit(static_cast<unsigned char>(out[at + 6])))
                        continue;
                    shell_pid = static_cast<pid_t>(std::atoi(out.c_str() + at + 6));
                    return true;
                }
                return false;
            },
            20s))
            << "waited 20 s for the shell's pid: " << output_of(shell.channel_messages());
        // Guards the later kill calls against a number that names no ordinary process.
        ASSERT_GT(shell_pid, 1);
        const auto stopped_by = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            std::ifstream stat("/proc/" + std::to_string(shell_pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The line reads like "4123 (bash) T 4100 ...". The name may itself contain brackets,
            // so the search runs from the end; the state letter stands two characters behind the
            // closing one, and T means stopped.
            const auto close = line.rfind(") ");
            if (close != std::string::npos && line.compare(close + 2, 1, "T") == 0) break;
            // This ASSERT, like the others here, leaves just the helper.
            ASSERT_LT(std::chrono::steady_clock::now(), stopped_by)
                << "waited 20 s for the shell to stop: " << line;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Writes pieces until one is not answered for a while: it waits for room,
    // as it should while nothing is read. Gives that write and how many bytes
    // were answered before it; none when every write of `total` was answered.
    std::pair<std::shared_ptr<CallRecord>, std::size_t> write_until_one_waits(std::uint64_t id,
                                                                              std::size_t total) {
        // Built once, as each write sends the same piece.
        const std::string args = id_args(id, R"(,"data":")" + std::string(piece, 'k') + "\"");
        std::size_t answered = 0;
        for (; answered < total; answered += piece) {
            auto record = start_call("session_write", args);
            // Ten seconds without an answer count as waiting. The record is returned still
            // pending, so the caller decides what ends the wait. If the 13th write is the one that
            // hangs, `answered` is 12 pieces, 3145728 bytes.
            if (!record->wait_done(10s)) return {record, answered};
            EXPECT_EQ(answer_of(record), "resolve null") << "after " << answered << " bytes";
        }
        return {nullptr, answered};
    }

    pid_t shell_pid = 0;
};

// A write is answered only once the session holds at most its bound of
// typed bytes: the server takes what its window and the terminal hold, the
// session its bound, and then a write waits. Woken, the shell counts what it
// reads: every byte.
TEST_F(PacedWriteTest, AWriteWaitsWhileTheShellReadsNothing) {
    start();
    const std::uint64_t id = open_connected(save_host());
    // Has to equal the 16777216 given to head below, or the count could not match.
    constexpr std::size_t total = 16u << 20;
    stop_shell(id, R"(printf 'COUNT-%s\\n' $(head -c 16777216 | wc -c))");
    // The limit checked below comes to 2097152 + 1048576 + 262144 = 3407872 bytes, exactly 13
    // pieces. A 14th answered write would mean the session had taken in more than its bound.
    auto [waiting, answered] = write_until_one_waits(id, total);
    ASSERT_TRUE(waiting) << "every write was answered while the shell read nothing";
    // The server's window (2 MiB) and the terminal's buffers, plus the bound.
    EXPECT_LE(answered, (2u << 20) + (1u << 20) + piece);
    // Only now does head start reading, which makes room step by step.
    ASSERT_EQ(::kill(shell_pid, SIGCONT), 0);
    // The write that hung completes as a normal success, with no need to send it again.
    ASSERT_EQ(answer_of(waiting), "resolve null");
    // The pending piece has just been accepted, so the loop begins one further on and 64 pieces go
    // out altogether.
    for (answered += piece; answered < total; answered += piece)
        ASSERT_EQ(call("session_write", id_args(id, R"(,"data":")" + std::string(piece, 'k') + "\"")),
                  "resolve null")
            << "after " << answered << " bytes";
    // The echo is off and the command line holds "COUNT-%s", so the number can come from the shell
    // alone. It matches only if head received all the bytes.
    EXPECT_TRUE(wait_for(
        [](const Messages& m) { return output_of(m).find("COUNT-16777216") != std::string::npos; }, 30s))
        << "waited 30 s for the shell to count every byte: "
        << output_of(shell.channel_messages()).substr(0, 2000);
}

// Closing the tab while a write waits for a shell that reads nothing: the
// write is given up and answered, and the session ends as the user's.
TEST_F(PacedWriteTest, ClosingEndsAWriteThatWaitsForTheShell) {
    start();
    const std::uint64_t id = open_connected(save_host());
    // The shell is already stopped when this would run, so cat does not start and nothing drains
    // the terminal.
    stop_shell(id, "exec cat >/dev/null");
    auto [waiting, answered] = write_until_one_waits(id, 16u << 20);
    ASSERT_TRUE(waiting) << "every write was answered while the shell read nothing";
    // The close is answered although a write of the same session is still pending.
    EXPECT_EQ(call("session_close", id_args(id)), "resolve null");
    // The waiting write is rejected rather than left open or reported as sent.
    EXPECT_EQ(answer_of(waiting), session_closed);
    ASSERT_TRUE(wait_for([](const Messages& m) { return has_event(m, R"("type":"closed")"); }, 20s))
        << "waited 20 s for the session to end";
    EXPECT_EQ(last_event(shell.channel_messages()),
              R"({"type":"closed","reason":"user","exit_status":null,"error":null})");
}

// A paste into a server that stops answering: the write that waits for room
// never went out, so it fails when the session is lost, whether the loss is
// found by a round trip that goes unanswered or by the connection breaking.
TEST_F(PacedWriteTest, AWriteThatWaitsFailsWhenTheSessionIsLost) {
    // Two ways to lose a session; what happens to the pending write must be the same in both.
    struct Case {
        const char* name;
        std::function<void(std::uint64_t id)> lose;
    };
    const Case cases[] = {
        {"unanswered round trip",
         [this](std::uint64_t id) { EXPECT_EQ(call("session_check", id_args(id)), "resolve false"); }},
        {"server killed", [this](std::uint64_t) { signal_server(SIGKILL); }},
    };
    start();
    const std::string host = save_host();
    // The first round meets the new host key, the second does not.
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds use channel 1, so the first round's closing event must not satisfy the
        // second round's wait.
        const std::size_t from = shell.channel_messages().size();
        const std::uint64_t id = open_connected(host, first);
        first = false;
        // Here the server's processes are stopped, not just the shell, so neither typed bytes nor
        // a round trip get an answer.
        signal_server(SIGSTOP);
        auto [waiting, answered] = write_until_one_waits(id, 16u << 20);
        // Makes sure a write is really pending before the session is lost.
        ASSERT_TRUE(waiting) << "every write was answered while the server was frozen";
        c.lose(id);
        EXPECT_EQ(answer_of(waiting), session_closed);
        ASSERT_TRUE(
            wait_for([&](const Messages& m) { return has_event(m, R"("type":"closed")", from); }, 20s))
            << "waited 20 s for the session to end";
        // Looks at the reason alone, because the attached error may differ between the two ways.
        EXPECT_NE(last_event(shell.channel_messages()).find(R"("reason":"lost")"), std::string::npos)
            << last_event(shell.channel_messages());
        // Wakes whatever is left of this round and clears the flag before the next session is
        // opened.
        resume_server();
    }
}

// Keys in the vault before the application starts; the host forwards the agent.
class AgentSessionTest : public LiveSessionTest {
  protected:
    // Writes the keys through a state of its own, which is gone again when this returns. Call it
    // before start(), so that the application reads them when it opens the same folder.
    void add_keys(const std::vector<std::pair<std::string, std::string>>& keys) {
        state::AppState state(data);
        for (const auto& [label, type] : keys) {
            // The label decides: "locked" gets a passphrase, is marked encrypted, and the
            // passphrase is not stored with it.
            const bool locked = label == "locked";
            auto path = ssh::testing::make_key(dir, label, type, locked ? "secret" : "");
            model::SshKey key;
            key.id = model::uuid_new_v4();
            key.label = label;
            key.private_key = ssh::testing::read_text_file(path);
            std::string public_line = ssh::testing::read_text_file(fs::path(path.string() + ".pub"));
            // Cuts at the second space: "ssh-ed25519 AAAA someone" becomes "ssh-ed25519 AAAA". The
            // file's own comment goes, because the agent is expected to show the label in its
            // place.
            public_line = public_line.substr(0, public_line.find(' ', public_line.find(' ') + 1));
            // The first word of the line, such as "ssh-ed25519".
            key.algorithm = public_line.substr(0, public_line.find(' '));
            key.public_key = public_line;
            key.fingerprint = "SHA256:" + label;  // only told apart, never shown
            key.encrypted = locked;
            key.origin = model::KeyOrigin::Imported;
            key.created_at = key.updated_at = text::unix_millis();
            auto added = state.with_vault([&](vault::Vault& v) { return vault::vault_key_add(v, key); });
            ASSERT_TRUE(added) << error_message(added.error());
            // Leaves the locked key out, since this list is what the agent is expected to offer.
            if (!locked) public_keys.push_back(public_line + " " + label);
        }
    }

    // A folder the server's user can write its results into.
    fs::path shared_folder() {
        fs::path folder = dir / "shared";
        fs::create_directories(folder);
        // Passing through the parent folder takes just the execute bit; its contents stay unlisted
        // for others. The shared folder itself is then opened fully.
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        fs::permissions(folder, fs::perms::all);
        return folder;
    }

    void expect_no_agent(bool forwarding);

    // Lines of type, key and label in the order the keys were added, the same form in which
    // ssh-add -L prints them.
    std::vector<std::string> public_keys;
};

// The locked key stands between usable ones, so leaving it out must not disturb the order of the
// rest. A script on the server lists the agent's keys, signs with each and verifies the signature,
// and the test then reads its result files.
TEST_F(AgentSessionTest, TheForwardedAgentListsAndSignsWithTheVaultsKeys) {
    add_keys({{"edkey", "ed25519"}, {"eckey", "ecdsa"}, {"locked", "ed25519"}, {"rsakey", "rsa"}});
    start();
    const fs::path out = shared_folder();
    // Every listed key signs a file through the agent, and OpenSSH checks it.
    const std::string script = R"SH(d=$(mktemp -d)
ssh-add -L > "$OUT/listed"
echo hello > "$d/data"
while read -r line; do
  set -- $line
  printf '%s %s\n' "$1" "$2" > "$d/key.pub"
  rm -f "$d/data.sig"
  ssh-keygen -Y sign -q -f "$d/key.pub" -n file "$d/data" </dev/null >/dev/null 2>&1
  printf 'signer %s %s\n' "$1" "$2" > "$d/allowed"
  if ssh-keygen -Y verify -f "$d/allowed" -I signer -n file -s "$d/data.sig" < "$d/data" >/dev/null 2>&1
  then echo "$3 verified" >> "$OUT/signed"; else echo "$3 failed" >> "$OUT/signed"; fi
done < "$OUT/listed"
rm -rf "$d"
touch "$OUT/done"
)SH";
    // Run from a file, so that the terminal line stays short and needs no JSON escaping of the
    // script.
    kelvo::testing::write_text_file(out / "agent.sh", script);
    fs::permissions(out / "agent.sh", fs::perms::all);

    const std::uint64_t id = open_connected(save_host(true));
    write(id, "OUT=" + out.string() + " sh " + (out / "agent.sh").string() + R"(\n)");
    // Waits up to about 30 s. The script creates "done" as its last step, so both result files are
    // complete once it exists.
    for (int i = 0; i < 600 && !fs::exists(out / "done"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(out / "done"));

    // Both decodable keys in keychain order, labels as comments; the
    // encrypted one without its passphrase is left out.
    std::string listed = ssh::testing::read_text_file(out / "listed");
    std::string expected;
    for (const auto& line : public_keys) expected += line + "\n";
    EXPECT_EQ(listed, expected);
    // The script works through the list from top to bottom, so this also fixes the order.
    EXPECT_EQ(ssh::testing::read_text_file(out / "signed"),
              "edkey verified\neckey verified\nrsakey verified\n");
    // Each key that signed must have been announced by its label. The search text ends with the
    // label, which leaves the remaining fields open.
    for (const char* label : {"edkey", "eckey", "rsakey"})
        EXPECT_TRUE(
            has_event(shell.channel_messages(), std::string(R"({"type":"agent_used","key":")") + label))
            << label;
}

// The shell of a session that forwards no key has no agent to talk to
// (ssh-add's status 2): forwarding is asked for only with a key to offer.
void AgentSessionTest::expect_no_agent(bool forwarding) {
    // Starts the application itself, so the keys have to be added before this is called.
    start();
    const std::uint64_t id = open_connected(save_host(forwarding));
    // The empty quotes vanish when the shell runs the line, so its output reads AGENTSTATUS while
    // the echoed command does not and cannot match.
    write(id, R"(ssh-add -l >/dev/null 2>\u00261; echo AGENT''STATUS=$?\n)");
    EXPECT_TRUE(wait_for(
        [](const Messages& m) { return output_of(m).find("AGENTSTATUS=2") != std::string::npos; }, 20s))
        << output_of(shell.channel_messages());
}

// The key could be offered, but the host does not ask for forwarding.
TEST_F(AgentSessionTest, AHostWithoutForwardingOffersNoAgent) {
    add_keys({{"edkey", "ed25519"}});
    expect_no_agent(false);
}

// The reverse case: the host asks for forwarding, but the one key in the vault cannot be opened.
TEST_F(AgentSessionTest, OnlyAnUndecodableKeyOffersNoAgent) {
    add_keys({{"locked", "ed25519"}});
    expect_no_agent(true);
}

// ---- exec channels and the SFTP cache on a registered session ---------------

// A session of the key user registered in a bare state, on a server that
// allows three channels per connection.
class SessionChannelsTest : public kelvo::testing::SshdTest {
  protected:
    kelvo::testing::SshdOptions sshd_options() const override {
        kelvo::testing::SshdOptions options;
        // Makes a leaked channel visible: a few left open are enough for the server to refuse the
        // next.
        options.settings.push_back("MaxSessions 3");
        return options;
    }
    void SetUp() override {
        SshdTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A plain state without an application, so the tests call the session functions directly.
        state = std::make_unique<state::AppState>(dir / "data");
        ssh::SharedKnownHostsStore store(state->known_hosts());
        connection =
            ssh::testing::connect_and_login(sshd().port(), store, ssh::testing::key_user_credentials(sshd()));
        ASSERT_TRUE(connection);
        // The registry entry leads to the connection through this shared state; without it the
        // session would count as still connecting.
        shared->connection = connection;
        // The handle has no terminal, since these tests use exec and SFTP channels alone.
        id =
            state->session_add(std::make_shared<state::SessionHandle>(state::SessionHandle{nullptr, shared}));
    }
    void TearDown() override {
        // A test that stopped while the server was frozen has to thaw it before the connection is
        // taken down.
        if (stopped)
            for (pid_t pid : kelvo::testing::descendants(sshd().pid())) ::kill(pid, SIGCONT);
        if (connection) connection->disconnect();
    }

    // The realpath of "." answers with a name: the channel works.
    static bool answers(sftp::SftpChannel& channel) {
        // SFTP strings carry a four-byte length, high byte first: 0 0 0 1, then the dot. It is
        // written as a list of characters because a string literal would end at the first zero
        // byte.
        std::string payload{'\0', '\0', '\0', '\1', '.'};
        // 16 is SFTP's REALPATH request and 104 the NAME reply. An error status would have another
        // type and count as not working.
        auto answer = channel.request(16, payload);
        return answer && answer->type == 104;
    }

    kelvo::testing::TempDir dir;
    std::unique_ptr<state::AppState> state;
    std::shared_ptr<ssh::SessionShared> shared = std::make_shared<ssh::SessionShared>();
    std::shared_ptr<ssh::Connection> connection;
    std::uint64_t id = 0;
    // Set by a test that freezes the server by hand, and cleared when it has thawed it.
    bool stopped = false;
};

// Runs given up at their limit close their channels: were they left open,
// the server's limit of three would refuse the fourth run and the SFTP channel.
TEST_F(SessionChannelsTest, TimedOutRunsLeaveNoChannelBehind) {
    // Never ends by itself, so a run can end only at its limit or with an error.
    const std::string endless = "while :; do echo x; sleep 0.05; done";
    // Far more runs than the three channels the server allows, so leaked ones could not go
    // unnoticed.
    for (int run = 0; run < 20; ++run) {
        // On a busy machine the server may take a while to free the slots of
        // the runs just closed, and refuses the channel meanwhile; a channel
        // left open would hold its slot for good.
        auto output = session_run(connection, endless, 200ms);
        // Retries only while the server refuses the channel, up to 100 times at 100 ms. A timeout,
        // the expected result, leaves the loop at once.
        for (int wait = 0; wait < 100 && !output && output.error().kind() == ErrorKind::Ssh; ++wait) {
            std::this_thread::sleep_for(100ms);
            output = session_run(connection, endless, 200ms);
        }
        ASSERT_FALSE(output) << "run " << run;
        // A refusal that lasted through all the retries ends up here as the wrong kind of error.
        ASSERT_EQ(output.error().kind(), ErrorKind::Timeout)
            << "run " << run << ": " << error_message(output.error());
    }
    // The last slot check: SFTP needs a channel as well.
    auto channel = session_sftp(*state, id);
    ASSERT_TRUE(channel) << error_message(channel.error());
    EXPECT_TRUE(answers(**channel));
}

TEST_F(SessionChannelsTest, TwoFirstCallsShareOneChannel) {
    // Starts out as an error, so a thread that delivered nothing fails the checks below.
    Result<std::shared_ptr<sftp::SftpChannel>> first = std::unexpected(Error::of(ErrorKind::Cancelled));
    Result<std::shared_ptr<sftp::SftpChannel>> second = first;
    // Both calls begin with an empty cache, so they may meet while the channel is being opened.
    std::thread a([&] { first = session_sftp(*state, id); });
    std::thread b([&] { second = session_sftp(*state, id); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << error_message(first.error());
    ASSERT_TRUE(second) << error_message(second.error());
    // Compares the pointers: both callers must hold the same channel, not two working ones.
    EXPECT_EQ(*first, *second);
    ASSERT_TRUE(state->sftp_cached(id));
    EXPECT_EQ(state->sftp_cached(id)->client, *first);

    // Dropped from the cache: the next call opens another, the old one still works.
    state->sftp_drop(id);
    auto again = session_sftp(*state, id);
    ASSERT_TRUE(again) << error_message(again.error());
    // The caller's pointer keeps the old channel alive, so a new one must be a different object
    // and both must still answer.
    EXPECT_NE(*again, *first);
    EXPECT_TRUE(answers(**first));
    EXPECT_TRUE(answers(**again));
}

TEST_F(SessionChannelsTest, ASessionThatClosesDuringTheOpenKeepsNothing) {
    // A session still connecting has no connection: refused at once.
    auto connecting = std::make_shared<ssh::SessionShared>();
    // Registered, but its shared state holds no connection.
    const auto waiting =
        state->session_add(std::make_shared<state::SessionHandle>(state::SessionHandle{nullptr, connecting}));
    EXPECT_EQ(session_sftp(*state, waiting).error().kind(), ErrorKind::SessionClosed);
    EXPECT_EQ(session_sftp(*state, 977).error().kind(), ErrorKind::SessionClosed);

    // The server is frozen while the channel opens; the session goes meanwhile.
    kelvo::testing::stop_descendants(sshd().pid());
    // Lets TearDown thaw the server if the test ends before it does so itself.
    stopped = true;
    Result<std::shared_ptr<sftp::SftpChannel>> opened = std::unexpected(Error::of(ErrorKind::Cancelled));
    std::thread opening([&] { opened = session_sftp(*state, id); });
    // Gives the thread time to pass the lookup and get into the open, which cannot finish while
    // the server is frozen.
    std::this_thread::sleep_for(300ms);
    state->session_forget(id);
    // Thawed only after the session is forgotten, so the open completes for a session that no
    // longer exists.
    for (pid_t pid : kelvo::testing::descendants(sshd().pid())) ::kill(pid, SIGCONT);
    stopped = false;
    opening.join();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ErrorKind::SessionClosed);
    // An entry stored now would belong to an id that is gone from the registry, and would keep its
    // channel open.
    EXPECT_FALSE(state->sftp_cached(id));
}

// ---- the key-installation command -----------------------------------------------

// The events of channel 1 from `from` on, as JSON texts.
std::vector<std::string> events_since(const Messages& messages, std::size_t from) {
    // `from` counts messages of all channels, whereas positions in the result count events alone,
    // so the two must not be mixed.
    std::vector<std::string> out;
    for (std::size_t i = from; i < messages.size(); ++i)
        if (messages[i].first == events_id) out.push_back(messages[i].second);
    return out;
}

// Keeps the order and repeated stages; events of other types are passed over.
std::vector<std::string> stages_of(const std::vector<std::string>& events) {
    std::vector<std::string> stages;
    for (const auto& event : events) {
        auto value = json::parse_value(event);
        const json::Value* type = value ? value->find("type") : nullptr;
        const json::Value* stage = value ? value->find("stage") : nullptr;
        if (type && type->is_string() && type->as_string() == "stage" && stage && stage->is_string())
            stages.push_back(stage->as_string());
    }
    return stages;
}

// Runs key_install through the application. Unlike a terminal session it has just an events
// channel, and its prompts are answered with session_reply under the id the command returned.
class KeyInstallCommandTest : public LiveSessionTest {
  protected:
    // A new key in the keychain through key_import; its id.
    std::string import_key(const std::string& name) {
        const auto path = ssh::testing::make_key(dir, name, "ed25519");
        // Built as a JSON value and not by joining strings, because the key text has line breaks
        // that need escaping.
        json::Object args;
        args.emplace("text", json::Value(ssh::testing::read_text_file(path)));
        args.emplace("passphrase", json::Value());
        args.emplace("savePassphrase", json::Value(false));
        args.emplace("label", json::Value(name));
        auto answer = call("key_import", json::write_compact(json::Value(std::move(args))));
        EXPECT_TRUE(answer.starts_with("resolve ")) << answer;
        auto view =
            json::parse_value(std::string_view(answer).substr(std::min<std::size_t>(answer.size(), 8)));
        const json::Value* id = view ? view->find("id") : nullptr;
        return id && id->is_string() ? id->as_string() : std::string();
    }

    std::uint64_t install(const std::string& key_id, const std::string& host_id) {
        auto answer = call("key_install", R"({"keyId":")" + key_id + R"(","hostId":")" + host_id +
                                              R"(","events":"__CHANNEL__:1"})");
        EXPECT_TRUE(answer.starts_with("resolve ")) << answer;
        // 0 stands for a failed call, which the EXPECT has already reported.
        return answer.starts_with("resolve ") ? std::stoull(answer.substr(8)) : 0;
    }

    // Answers host-key prompts (accept) and password prompts with `reply`
    // until the installation reports `closed`; its events from `from` on.
    std::vector<std::string> run_to_closed(std::uint64_t id, std::size_t from,
                                           std::string_view password_reply = "") {
        // Moves past each message once, so a prompt is answered a single time although the list is
        // fetched anew in each round.
        std::size_t seen = from;
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < give_up) {
            const auto messages = shell.channel_messages();
            for (; seen < messages.size(); ++seen) {
                if (messages[seen].first != events_id) continue;
                const std::string& text = messages[seen].second;
                auto value = json::parse_value(text);
                const json::Value* prompt_id = value ? value->find("id") : nullptr;
                std::string reply;
                if (text.find(R"("kind":"host_key")") != std::string::npos) reply = R"({"kind":"accept"})";
                // With the default empty reply a password prompt stays unanswered, and the test
                // fails after 60 s. Tests that expect the prompt pass a reply.
                if (text.find(R"("kind":"password")") != std::string::npos)
                    reply = std::string(password_reply);
                if (!reply.empty() && prompt_id && prompt_id->is_number()) {
                    EXPECT_EQ(call("session_reply",
                                   id_args(id, R"(,"promptId":)" + json::write_compact(*prompt_id) +
                                                   R"(,"reply":)" + reply)),
                              "resolve null");
                }
                if (text.starts_with(R"({"type":"closed")"))
                    return events_since(shell.channel_messages(), from);
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the installation never reported closed";
        return events_since(shell.channel_messages(), from);
    }

    // The id leaves the registry once the pump has forwarded `closed`.
    bool forgotten(std::uint64_t id) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        // The call serves as a question about the id: as soon as the registry has dropped it, the
        // answer is the session_closed rejection. Any other answer means trying again.
        while (call("session_reply", id_args(id, R"(,"promptId":1,"reply":{"kind":"cancel"})")) !=
               session_closed) {
            if (std::chrono::steady_clock::now() >= give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

// The exit status is null even after success, because key_install_closed never sets one.
constexpr const char* closed_exited =
    R"({"type":"closed","reason":"exited","exit_status":null,"error":null})";

// Installs the same key twice. Both runs must go through the same stages and end alike; the
// difference shows in `already_present` alone.
TEST_F(KeyInstallCommandTest, InstallsWithStagesInOrderThenFindsTheKeyThere) {
    // Held for the whole test, because the installation changes authorized_keys in that home and
    // the test reads the file at the end.
    kelvo::testing::PasswordHomeLock home;
    ASSERT_TRUE(home.held());
    start();
    const std::string host = save_host();
    const std::string key = import_key("laptop");
    std::uint64_t previous = 0;
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "second run" : "first run");
        const std::size_t from = shell.channel_messages().size();
        const std::uint64_t id = install(key, host);
        // With `previous` at 0, this also catches a first call that failed and returned 0.
        EXPECT_GT(id, previous);
        previous = id;
        const auto events = run_to_closed(id, from);
        // "handshake" appears again after "verifying_key", so the list is compared with its
        // repeats.
        EXPECT_EQ(stages_of(events),
                  (std::vector<std::string>{"connecting", "handshake", "authenticating", "installing_key",
                                            "verifying_key", "handshake"}))
            << ::testing::PrintToString(events);
        const std::string installed =
            std::string(R"({"type":"key_installed","already_present":)") + (present ? "true}" : "false}");
        EXPECT_NE(std::find(events.begin(), events.end(), installed), events.end())
            << ::testing::PrintToString(events);
        EXPECT_NE(std::find(events.begin(), events.end(), R"({"type":"key_verified"})"), events.end());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), closed_exited);
        EXPECT_TRUE(forgotten(id));
    }
    // The line carries the key's comment.
    EXPECT_NE(ssh::testing::read_text_file(home.home() / ".ssh/authorized_keys").find(" kelvo-laptop\n"),
              std::string::npos);
}

TEST_F(KeyInstallCommandTest, ClosingAtThePasswordPromptEndsAsTheUsersAndForgetsTheId) {
    start();
    // Without a stored password the installation has to stop and ask.
    const std::string host = save_host(false, false);
    const std::string key = import_key("k");
    const std::size_t from = shell.channel_messages().size();
    const std::uint64_t id = install(key, host);
    // A position among the events from `from` on, not in the message list.
    std::size_t prompt_at = 0;
    ASSERT_TRUE(wait_for(
        [&](const Messages& m) {
            const auto events = events_since(m, from);
            for (std::size_t i = 0; i < events.size(); ++i) {
                // Replies while the host-key prompt is still the newest event. A later poll may
                // find it so again and reply twice, which is why that answer is not checked.
                if (events[i].find(R"("kind":"host_key")") != std::string::npos && i + 1 == events.size()) {
                    auto value = json::parse_value(events[i]);
                    call("session_reply",
                         id_args(id, R"(,"promptId":)" + json::write_compact(*value->find("id")) +
                                         R"(,"reply":{"kind":"accept"})"));
                }
                if (events[i].find(R"("kind":"password")") != std::string::npos) {
                    prompt_at = i;
                    return true;
                }
            }
            return false;
        },
        30s))
        << "no password prompt came";
    EXPECT_EQ(call("session_close", id_args(id)), "resolve null");
    ASSERT_TRUE(wait_for([&](const Messages& m) { return has_event(m, R"("type":"closed")", from); }, 20s));
    const auto events = events_since(shell.channel_messages(), from);
    // The next check reads one place past the prompt, so that event has to exist.
    ASSERT_GT(events.size(), prompt_at + 1);
    // The closing event must follow the prompt directly, with nothing reported in between.
    EXPECT_EQ(events[prompt_at + 1], R"({"type":"closed","reason":"user","exit_status":null,"error":null})");
    EXPECT_EQ(call("session_reply", id_args(id, R"(,"promptId":1,"reply":{"kind":"cancel"})")),
              session_closed);
}

TEST_F(KeyInstallCommandTest, ARememberedPasswordIsSavedAndAnnouncedWithoutAnEvent) {
    kelvo::testing::PasswordHomeLock home;
    ASSERT_TRUE(home.held());
    start();
    const std::string host = save_host(false, false);
    const std::string key = import_key("k");
    // Taken after the host and the key were saved, so that their own events lie before this mark.
    const std::size_t emitted = shell.events().size();
    const std::size_t from = shell.channel_messages().size();
    const std::uint64_t id = install(key, host);
    const auto events =
        run_to_closed(id, from, R"({"kind":"text","value":")" + sshd().password() + R"(","remember":true})");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), closed_exited);
    // The typed password must not be echoed back in an event of any type.
    for (const auto& event : events) EXPECT_EQ(event.find(sshd().password()), std::string::npos) << event;
    // Saving may finish after the closing event, hence a wait and not an immediate look.
    ASSERT_TRUE(shell.wait_events(emitted + 1));
    EXPECT_EQ(shell.events()[emitted].name, "vault-changed");
    // Asks the vault itself whether the password was stored. The expected value goes through the
    // JSON writer so that both sides are escaped alike.
    EXPECT_EQ(call("host_password", R"({"id":")" + host + R"("})"),
              "resolve " + json::write_compact(json::Value(sshd().password())));
}

TEST_F(KeyInstallCommandTest, ADeletedHostIsNotFoundWithNoEvents) {
    start();
    const std::string host = save_host();
    const std::string key = import_key("k");
    EXPECT_EQ(call("host_delete", R"({"id":")" + host + R"("})"), "resolve null");
    const std::size_t from = shell.channel_messages().size();
    EXPECT_EQ(call("key_install",
                   R"({"keyId":")" + key + R"(","hostId":")" + host + R"(","events":"__CHANNEL__:1"})"),
              R"(reject {"code":"not_found","detail":null,"message":"host not found"})");
    // A host's id is well formed but names no key. A fresh host is saved for this call, so the key
    // is the one thing missing.
    EXPECT_EQ(call("key_install", R"({"keyId":")" + host + R"(","hostId":")" + save_host() +
                                      R"(","events":"__CHANNEL__:1"})"),
              R"(reject {"code":"not_found","detail":null,"message":"key not found"})");
    // Both calls were refused before a session existed, so nothing may have gone out on the
    // channel.
    EXPECT_EQ(shell.channel_messages().size(), from);
}

// ---- the key-installation task ------------------------------------------------

class KeyInstallTaskTest : public kelvo::testing::SshdTest {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // Starts with no known hosts, in a file of the test's own folder.
        known->store = known_hosts::KnownHosts{dir / "known_hosts.json", {}, std::nullopt};
    }

    // Collects the task's events as JSON text until it closes.
    bool run_until_closed(MessageReceiver& receiver, const std::shared_ptr<ssh::SessionShared>& shared,
                          std::function<void(const std::string&)> on_event = {}) {
        // Returning true ends the taking of messages, which happens at the closing event. Output
        // messages are passed over.
        return sessions::testing::take_messages(receiver, *shared, [&](const SessionMessage& message) {
            auto* event = std::get_if<MessageEvent>(&message);
            if (!event) return false;
            std::string text = kelvo::payload::session_event_to_json(event->event);
            // Stored before `on_event` runs, so a failure message shows the event that led to it.
            events.push_back(text);
            if (on_event) on_event(text);
            return text.starts_with(R"({"type":"closed")");
        });
    }

    // The password user's installation of the key user's public key; the
    // password is asked for.
    ssh::KeyInstallRequest request() {
        const auto key_path = sshd().client_key_path(kelvo::testing::SshKeyType::Ed25519);
        ssh::ConnectKey key{model::Uuid{}, "k", ssh::testing::read_text_file(key_path), std::nullopt};
        std::string line = ssh::testing::read_text_file(sshd().client_public_key_path());
        // Keeps type and key and drops the file's comment, since the request carries its own.
        line = line.substr(0, line.find(' ', line.find(' ') + 1));
        ssh::KeyInstallRequest made;
        // The first empty field after the user name is the password; a test that wants no prompt
        // fills it in.
        made.target = {"127.0.0.1", sshd().port(), {sshd().password_user(), std::nullopt, std::nullopt}};
        made.key = key;
        made.public_key = line;
        made.comment = "kelvo-k";
        return made;
    }

    kelvo::testing::TempDir dir;
    std::shared_ptr<known_hosts::SharedKnownHosts> known = std::make_shared<known_hosts::SharedKnownHosts>();
    // Grows over the whole test, so one that runs twice has to clear it.
    std::vector<std::string> events;
};

// Installs a new key into the password user's account, then installs it
// again: the second finds it there and ends like any other success.
TEST_F(KeyInstallTaskTest, InstallingEndsAsExitedAlsoWhenTheKeyWasThere) {
    kelvo::testing::PasswordHomeLock home;
    ASSERT_TRUE(home.held());

    const auto key_path = ssh::testing::make_key(dir, "id_new", "ed25519");
    std::string line = ssh::testing::read_text_file(fs::path(key_path.string() + ".pub"));
    auto req = request();
    // With the password supplied, the run does not stop to ask for it.
    req.target.credentials.password = sshd().password();
    req.key = ssh::ConnectKey{model::Uuid{}, "new", ssh::testing::read_text_file(key_path), std::nullopt};
    req.public_key = line.substr(0, line.find(' ', line.find(' ') + 1));
    for (const bool present : {false, true}) {
        events.clear();
        auto channel = message_channel(1);
        // `req` is copied because the second run needs it again, while the sender is given away,
        // so each run gets a new channel.
        auto started = key_install_start(req, known, std::move(channel.sender));
        // Typing and resizing are accepted and do nothing.
        EXPECT_TRUE(started.terminal->write("ls\r"));
        // Even a size of zero is accepted, as this terminal ignores sizes.
        EXPECT_TRUE(started.terminal->resize(0, 0));
        ASSERT_TRUE(run_until_closed(channel.receiver, started.shared)) << ::testing::PrintToString(events);
        const std::string installed =
            std::string(R"({"type":"key_installed","already_present":)") + (present ? "true}" : "false}");
        EXPECT_TRUE(std::find(events.begin(), events.end(), installed) != events.end())
            << ::testing::PrintToString(events);
        EXPECT_EQ(events.back(), R"({"type":"closed","reason":"exited","exit_status":null,"error":null})");
    }
}

TEST_F(KeyInstallTaskTest, ClosingAtThePasswordPromptEndsAsTheUsers) {
    auto channel = message_channel(1);
    auto started = key_install_start(request(), known, std::move(channel.sender));
    auto terminal = started.terminal;
    ASSERT_TRUE(run_until_closed(channel.receiver, started.shared, [&](const std::string& text) {
        // Closes from within the event callback, while the task is waiting for the password.
        if (text.find(R"("kind":"password")") != std::string::npos) terminal->close();
    })) << ::testing::PrintToString(events);
    EXPECT_EQ(events.back(), R"({"type":"closed","reason":"user","exit_status":null,"error":null})");
    // No prompt may stay behind that could still be answered after the end.
    EXPECT_TRUE(started.shared->pending_prompts.empty());
}

TEST_F(KeyInstallTaskTest, AFailureCarriesItsError) {
    auto channel = message_channel(1);
    auto req = request();
    // The type is fine but the second word is not base64, so the request differs from a good one
    // in this point alone.
    req.public_key = "ssh-ed25519 not-base64!";
    auto started = key_install_start(std::move(req), known, std::move(channel.sender));
    ASSERT_TRUE(run_until_closed(channel.receiver, started.shared)) << ::testing::PrintToString(events);
    // The reason is "failed", and this is the branch of key_install_closed that attaches the error
    // to the event.
    EXPECT_EQ(events.back(),
              R"({"type":"closed","reason":"failed","exit_status":null,"error":{"code":"invalid",)"
              R"("message":"the public key is malformed","detail":null}})");
}

}  // namespace
}  // namespace kelvo::app::sessions
