// Drives the real executable in mcp mode over its standard input and output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "app/agents/bridge.h"
#include "app/agents/mcp_server.h"
#include "app/agents/testing/agent_kit.h"
#include "core/files/unique_fd.h"
#include "core/json/parse.h"
#include "tests/build_paths.h"
#include "tests/env_restore.h"
#include "tests/text_file.h"

namespace kelvo::app::agents {
namespace {

using namespace testing;
using json::Object;
using json::Value;

// Runs the executable in a child and talks to it through two pipes, as an MCP client would. Lines
// read but not yet asked for stay in buffer_, so replies must be taken in the order they come. The
// destructor kills a child that is still running, which lets a test leave early from a failed
// assertion.
class McpProcess {
  public:
    explicit McpProcess(const std::filesystem::path& appdata) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        // Close-on-exec matters for the end of input: the copies made by dup2 lose the flag and
        // survive, while the child's inherited copy of the write end goes at exec. If it stayed
        // open, the child would hold its own input open and not see it end when close_stdin is
        // called.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // The child's ends, closed here once it has them.
        const files::UniqueFd child_in(in[0]), child_out(out[1]);
        stdin_.reset(in[1]);
        stdout_.reset(out[0]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // The child's error output is dropped, so it cannot mix with the test's own log.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            std::string env_appdata = "APPDATA=" + appdata.string();
            // APPDATA is the whole environment of the child, so nothing set on the machine running
            // the tests can change where it looks for the endpoint file.
            char* envp[] = {env_appdata.data(), nullptr};
            char mcp[] = "mcp";
            char* argv[] = {const_cast<char*>(kelvo::testing::kelvo_program()), mcp, nullptr};
            ::execve(kelvo::testing::kelvo_program(), argv, envp);
            ::_exit(127);
        }
    }
    ~McpProcess() {
        close_stdin();
        // A child already collected by exit_status must not be signalled, because the system may
        // have given its pid to another process.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The LF is added here, so the line must not hold one itself. A failed assertion leaves just
    // this method; the test goes on and fails at the missing reply.
    void send(std::string_view line) {
        std::string bytes(line);
        bytes += '\n';
        ASSERT_EQ(::write(stdin_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Adds no LF, so the caller must supply it where the line should be complete.
    void send_raw(std::string_view bytes) { (void)!::write(stdin_.get(), bytes.data(), bytes.size()); }
    void close_stdin() { stdin_.reset(); }
    // Gives the next line without its LF, or none on timeout, on a read error or at the end of the
    // output. A last piece without LF is not returned. Buffered lines are served first, so two
    // replies arriving in one read come out over two calls.
    std::optional<std::string> line(std::chrono::milliseconds limit = 20s) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
                auto out = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return out;
            }
            // Worked out afresh on each round, so the limit covers the whole wait; output
            // trickling in byte by byte cannot stretch it.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[65536];
            auto n = ::read(stdout_.get(), chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // A missing or malformed reply is recorded as a test failure and returned as a default Value,
    // since a method with a return value cannot use the ASSERT macros.
    Value reply(std::chrono::milliseconds limit = 20s) {
        auto text = line(limit);
        if (!text) {
            ADD_FAILURE() << "no reply from kelvo mcp";
            return Value();
        }
        auto value = json::parse_value(*text);
        if (!value) ADD_FAILURE() << "not JSON: " << *text;
        return value ? *value : Value();
    }
    // The exit status, or none when it still runs after `limit`.
    std::optional<int> exit_status(std::chrono::milliseconds limit = 10s) {
        bool ended = eventually(
            [&] {
                // WNOHANG makes each try return at once, and the waiting is left to eventually. A
                // successful try also collects the child, which is noted in exited_ for the
                // destructor.
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                exited_ = true;
                // Death by a signal becomes -1, so a crash cannot pass for a clean exit with
                // status 0.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            limit);
        if (!ended) return std::nullopt;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    files::UniqueFd stdin_;
    files::UniqueFd stdout_;
    bool exited_ = false;
    int status_ = -1;
    std::string buffer_;
};

// The id and the arguments are pasted in as raw JSON: "4" becomes a number, while a string id must
// bring its own quotes, as in "\"x\"". The name is quoted here but not escaped.
std::string tool_call(std::string_view id, std::string_view name, std::string_view arguments) {
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) +
           R"(,"method":"tools/call","params":{"name":")" + std::string(name) + R"(","arguments":)" +
           std::string(arguments) + "}}";
}

// A protocol error carries no result, so it yields a marker text that shows up in the failed
// comparison.
std::string call_text(const Value& reply) {
    const Value* result = reply.find("result");
    if (!result || !result->find("content")) return "<no result>";
    return result->find("content")->as_array().at(0).find("text")->as_string();
}

// Reads the flag inside the result: a tool that fails still produces a result, unlike a refused
// request, which has an error member in its place.
bool call_failed(const Value& reply) {
    return reply.find("result")->find("isError")->as_bool();
}

TEST(McpServer, AnswersEachLineAsTheProtocolSays) {
    kelvo::testing::TempDir appdata;
    McpProcess mcp(appdata.path());
    // Replies are compared byte for byte, so key order counts. The rows fix that an id comes back
    // with its own type, that an id of null still earns a reply because the member is present, and
    // that a missing or non-string method is reported as an empty name.
    const std::vector<std::pair<std::string, std::string>> exchanges{
        {"", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"{\"id\":1", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":1} {"id":2})",
         R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":"s-1","method":"ping"})", R"({"id":"s-1","jsonrpc":"2.0","result":{}})"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-3,"method":"ping"})", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":8})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":8,"jsonrpc":"2.0"})"},
        {R"({"id":9,"method":"résumé"})",
         R"({"error":{"code":-32601,"message":"Method not found: résumé"},"id":9,"jsonrpc":"2.0"})"},
        {R"({"id":10,"method":5})",
         R"({"error":{"code":-32601,"message":"Method not found: "},"id":10,"jsonrpc":"2.0"})"},
    };
    for (const auto& [sent, expected] : exchanges) {
        mcp.send(sent);
        EXPECT_EQ(mcp.line(), expected) << sent;
    }
    // No reply to notifications, batches, empty objects or other values: the
    // next line out answers the ping after them.
    for (const char* quiet :
         {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"([{"id":1,"method":"ping"}])", "{}",
          "5", R"("text")", "null", R"({"method":"tools/call","params":{"name":"list_terminals"}})"})
        mcp.send(quiet);
    mcp.send(R"({"id":"after","method":"ping"})");
    EXPECT_EQ(mcp.line(), R"({"id":"after","jsonrpc":"2.0","result":{}})");

    // The three versions known to the server are echoed. A later date, a number, or params that
    // are not an object all get 2025-06-18, and initialize still succeeds.
    const std::vector<std::pair<std::string, std::string>> versions{
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-11-25"})", "2025-06-18"},
        {R"({"protocolVersion":20250326})", "2025-06-18"},
        {R"([])", "2025-06-18"},
    };
    for (const auto& [params, version] : versions) {
        mcp.send(R"({"id":1,"method":"initialize","params":)" + params + "}");
        auto reply = mcp.reply();
        const Value* result = reply.find("result");
        ASSERT_TRUE(result) << params;
        EXPECT_EQ(result->find("protocolVersion")->as_string(), version) << params;
        EXPECT_EQ(json::write_compact(*result->find("serverInfo")),
                  R"({"name":"kelvo","title":"Kelvo","version":"0.2.3"})");
        EXPECT_EQ(json::write_compact(*result->find("capabilities")), R"({"tools":{"listChanged":false}})");
        EXPECT_EQ(result->find("instructions")->as_string().size(), 562u);
    }
    mcp.send(R"({"id":2,"method":"initialize"})");
    EXPECT_EQ(mcp.reply().find("result")->find("protocolVersion")->as_string(), "2025-06-18");

    mcp.send(R"({"id":3,"method":"tools/list"})");
    auto listed = mcp.reply();
    const auto& tools = listed.find("result")->find("tools")->as_array();
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t.find("name")->as_string());
    EXPECT_EQ(names,
              (std::vector<std::string>{"list_terminals", "read_terminal", "run_command", "send_input"}));
    // The tool order was checked just above, so index 1 is read_terminal. The loop skips index 0
    // because list_terminals takes no properties; the others must describe their terminal alike.
    const Value* terminal = tools[1].find("inputSchema")->find("properties")->find("terminal");
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(*tools[i].find("inputSchema")->find("properties")->find("terminal"), *terminal);
    EXPECT_EQ(json::write_compact(*tools[0].find("inputSchema")), R"({"properties":{},"type":"object"})");
    // With its quotes and colon the pattern matches a member key, not the plain word inside a
    // description.
    EXPECT_EQ(json::write_compact(listed).find("\"default\":"), std::string::npos);

    // No application: the call fails at once with the fixed text.
    mcp.send(tool_call("4", "list_terminals", "{}"));
    auto failed = mcp.reply(5s);
    EXPECT_EQ(call_text(failed), not_running_text);
    EXPECT_TRUE(call_failed(failed));

    // Calls the tools' schemas refuse are invalid params, answered before any
    // relay; those at the bounds' very edge go on (and fail here for want of
    // the application).
    const std::string invalid = "Invalid arguments for tool ";
    // The tool name is looked at first, and a missing one reads as empty. For lines the rows sit
    // just outside the range, 0 and 5001 around 1 to 5000, and a null text counts as a wrong type,
    // not as an absent member.
    const std::vector<std::pair<std::string, std::string>> refused{
        {tool_call("20", "nope", "{}"), "Unknown tool: nope"},
        {R"({"id":20,"method":"tools/call","params":{"arguments":{}}})", "Unknown tool: "},
        {R"({"id":20,"method":"tools/call"})", "Unknown tool: "},
        {tool_call("20", "list_terminals", "[]"),
         invalid + "list_terminals: the arguments must be an object"},
        {tool_call("20", "read_terminal", "{}"), invalid + R"(read_terminal: "terminal" is required)"},
        {tool_call("20", "read_terminal", R"({"terminal":5})"),
         invalid + R"(read_terminal: "terminal" must be of type string)"},
        {tool_call("20", "read_terminal", R"({"terminal":"t","lines":0})"),
         invalid + R"(read_terminal: "lines" must be at least 1)"},
        {tool_call("20", "read_terminal", R"({"terminal":"t","lines":5001})"),
         invalid + R"(read_terminal: "lines" must be at most 5000)"},
        {tool_call("20", "read_terminal", R"({"terminal":"t","lines":2.5})"),
         invalid + R"(read_terminal: "lines" must be of type integer)"},
        {tool_call("20", "read_terminal", R"({"terminal":"t","lines":"9"})"),
         invalid + R"(read_terminal: "lines" must be of type integer)"},
        {tool_call("20", "run_command", R"({"terminal":"t"})"),
         invalid + R"(run_command: "command" is required)"},
        {tool_call("20", "run_command", R"({"terminal":"t","command":"ls","timeout_seconds":601})"),
         invalid + R"(run_command: "timeout_seconds" must be at most 600)"},
        {tool_call("20", "run_command", R"({"terminal":"t","command":"ls","timeout_seconds":-1})"),
         invalid + R"(run_command: "timeout_seconds" must be at least 1)"},
        {tool_call("20", "send_input", R"({"terminal":"t","text":null})"),
         invalid + R"(send_input: "text" must be of type string)"},
    };
    for (const auto& [sent, message] : refused) {
        mcp.send(sent);
        auto reply = mcp.reply(5s);
        // Comparing the whole reply also proves that it has no result beside the error. Both sides
        // pass through the same writer, so the order in which the members are listed here does not
        // matter.
        EXPECT_EQ(
            json::write_compact(reply),
            json::write_compact(Value(Object{
                {"jsonrpc", "2.0"}, {"id", 20}, {"error", Object{{"code", -32602}, {"message", message}}}})))
            << sent;
    }
    // The not-running text is the sign of acceptance here, as a refusal would have no result. Note
    // that 10.0 passes as an integer while 2.5 above does not, and that an undeclared member is
    // let through.
    for (const auto& accepted : {
             R"({"terminal":"t","lines":1})",
             R"({"terminal":"t","lines":5000})",
             R"({"terminal":"t","lines":10.0,"more":[1]})",
         }) {
        mcp.send(tool_call("21", "read_terminal", accepted));
        auto reply = mcp.reply(5s);
        EXPECT_EQ(call_text(reply), not_running_text) << accepted;
    }

    mcp.close_stdin();
    EXPECT_EQ(mcp.exit_status(), 0);
}

TEST(McpServer, EndsOnALineThatIsNotText) {
    kelvo::testing::TempDir appdata;
    McpProcess mcp(appdata.path());
    // The answered ping shows that the process is up and replying, so the silence checked later
    // cannot be a slow start.
    mcp.send(R"({"id":1,"method":"ping"})");
    EXPECT_TRUE(mcp.line());
    // The byte 0xFF occurs nowhere in UTF-8. Such a line ends the session with status 0 and gets
    // no Parse error, in contrast to text that is merely not JSON.
    mcp.send_raw("{\"id\":2,\"method\":\"\xff\"}\n");
    EXPECT_EQ(mcp.exit_status(), 0);
    EXPECT_FALSE(mcp.line(200ms));
}

// A stand-in front-end: answers each agent-call with the tool name and arguments it saw.
struct Echo {
    // The rig is borrowed and must outlive this object. The count below is the number of the last
    // agent-call event answered; a test that answers events directly has to move it on itself, or
    // the next answer goes to an old call.
    EndpointRig& rig;
    std::size_t answered = 0;
    // Answers the next call; the event it answered.
    std::optional<Value> answer_next(bool error = false) {
        // Events are numbered from 1, hence the increment before use. The number is spent even
        // when no event arrives in time.
        auto call = rig.event("agent-call", ++answered, 20s);
        if (!call) return std::nullopt;
        // The id is the one carried by the event, which need not be the id the MCP client chose.
        agents_reply(rig.agents, call->find("id")->as_uint(),
                     call->find("tool")->as_string() + " " + json::write_compact(*call->find("arguments")),
                     error);
        return call;
    }
};

TEST(McpServer, RelaysCallsToTheRunningApplication) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    // The rig's root serves as APPDATA, which is how the process finds the endpoint of this rig.
    McpProcess mcp(rig.root.path());
    Echo echo{rig};

    // Before any initialize a call connects by itself, as "agent".
    mcp.send(R"({"id":1,"method":"tools/call","params":{"name":"list_terminals"}})");
    // The request has no arguments member, yet the echo shows {}: an absent one is relayed as an
    // empty object.
    auto first = echo.answer_next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->find("client")->as_string(), "agent");
    auto reply = mcp.reply();
    EXPECT_EQ(call_text(reply), "list_terminals {}");
    EXPECT_FALSE(call_failed(reply));

    // Members the schema does not name go along as they are.
    mcp.send(tool_call("2", "read_terminal", R"({"terminal":"t","z":[1,{"b":1,"a":2}]})"));
    // The error flag given here must come back as isError, with the text unchanged. The echoed
    // inner object has its keys sorted.
    ASSERT_TRUE(echo.answer_next(true));
    reply = mcp.reply();
    EXPECT_EQ(call_text(reply), R"(read_terminal {"terminal":"t","z":[1,{"a":2,"b":1}]})");
    EXPECT_TRUE(call_failed(reply));

    // A ping sent while a call waits is answered first.
    mcp.send(tool_call("3", "run_command", R"({"terminal":"t","command":"sleep 5"})"));
    // Fetched straight from the rig to know that the call is waiting, without answering it. The
    // Echo count stays at 2, so its answer_next further down picks up this same event 3.
    auto pending = rig.event("agent-call", 3);
    ASSERT_TRUE(pending);
    mcp.send(R"({"id":4,"method":"ping"})");
    EXPECT_EQ(mcp.line(), R"({"id":4,"jsonrpc":"2.0","result":{}})");
    ASSERT_TRUE(echo.answer_next());
    EXPECT_EQ(mcp.reply().find("id")->as_uint(), 3u);

    // Two calls at once are matched by id whatever order they come back in.
    mcp.send(tool_call("\"x\"", "send_input", R"({"terminal":"t","text":"x"})"));
    // Waiting for x before sending y makes x event 4 and y event 5. The answers then go out in
    // reverse, so a relay that paired them by order would swap the two texts.
    auto x = rig.event("agent-call", 4);
    mcp.send(tool_call("\"y\"", "send_input", R"({"terminal":"t","text":"y"})"));
    auto y = rig.event("agent-call", 5);
    ASSERT_TRUE(x && y);
    agents_reply(rig.agents, y->find("id")->as_uint(), "for y", false);
    agents_reply(rig.agents, x->find("id")->as_uint(), "for x", false);
    auto one = mcp.reply();
    auto two = mcp.reply();
    EXPECT_EQ(one.find("id")->as_string(), "y");
    EXPECT_EQ(call_text(one), "for y");
    EXPECT_EQ(two.find("id")->as_string(), "x");
    EXPECT_EQ(call_text(two), "for x");
    echo.answered = 5;

    // Closing standard input mid-call ends the process without a reply.
    mcp.send(tool_call("5", "run_command", R"({"terminal":"t","command":"sleep 20"})"));
    // The call must have reached the application before the input closes, or the process could end
    // with nothing pending and the test would prove little.
    ASSERT_TRUE(rig.event("agent-call", 6));
    mcp.close_stdin();
    EXPECT_EQ(mcp.exit_status(), 0);
    EXPECT_FALSE(mcp.line(200ms));
}

TEST(McpServer, TurnedOffTheApplicationSaysSoAndThenIsNotRunning) {
    EndpointRig rig;
    ASSERT_TRUE(rig.on());
    McpProcess mcp(rig.root.path());
    mcp.send(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"claude-code"}}})");
    mcp.reply();
    // No tool call has been sent yet, so this connection comes from initialize alone, and it bears
    // the name given in clientInfo.
    ASSERT_TRUE(rig.event("agent-clients", 1)) << "the connect thread did not connect";
    EXPECT_EQ(rig.agents.client_list().at(0).name, "claude-code");
    mcp.send(tool_call("2", "run_command", R"({"terminal":"t","command":"sleep 20","timeout_seconds":20})"));
    // Seeing the event first makes sure that the call is in flight when the endpoint is turned
    // off.
    ASSERT_TRUE(rig.event("agent-call", 1));
    rig.off();
    auto reply = mcp.reply();
    EXPECT_EQ(call_text(reply), turned_off_text);
    EXPECT_TRUE(call_failed(reply));
    // While the file exists, a new call could still read an endpoint from it, so the calls below
    // wait until it is gone.
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(rig.file()); }));
    // A call that meets the old connection before its end is seen is answered
    // with the closed text; the one after it finds no application.
    mcp.send(tool_call("3", "list_terminals", "{}"));
    auto next = call_text(mcp.reply(10s));
    // Both outcomes are allowed because the timing is open: one retry is enough, since the first
    // call has by then used up the dead connection.
    if (next == closed_text) {
        mcp.send(tool_call("4", "list_terminals", "{}"));
        next = call_text(mcp.reply(10s));
    }
    EXPECT_EQ(next, not_running_text);
}

// An application that quits while a call waits: it reads the Hello and the Call, then goes.
TEST(McpServer, AQuitApplicationGivesTheClosedTextAndTheNextOneIsFoundAgain) {
    EndpointRig rig;
    asio::io_context io;
    asio::ip::tcp::acceptor quitter(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    // The rig is not on yet, so the file names this bare acceptor, on a port picked by the system,
    // as the application.
    kelvo::testing::write_text_file(rig.file(), endpoint_to_json({quitter.local_endpoint().port(), "t"}));
    McpProcess mcp(rig.root.path());
    mcp.send(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"codex"}}})");
    mcp.reply();
    // Blocks until the process connects, which it does after initialize and before any tool call
    // is sent.
    auto peer = quitter.accept();
    asio::streambuf in;
    // May read past the LF. The surplus stays in the buffer, so the same buffer has to be used for
    // the next search.
    asio::read_until(peer, in, '\n');
    mcp.send(tool_call("2", "list_terminals", "{}"));
    // The Hello may still be in the buffer, but it carries the name codex, so a match on the tool
    // name can only come from the Call.
    asio::read_until(peer, in, "list_terminals");
    peer.close();
    // The acceptor goes too; otherwise a reconnecting process could land in its queue and not
    // reach the real application below.
    quitter.close();
    auto reply = mcp.reply();
    EXPECT_EQ(call_text(reply), closed_text);
    EXPECT_TRUE(call_failed(reply));

    // The application comes back: the connect thread finds it on its own.
    ASSERT_TRUE(rig.on());
    // No call has been sent since the loss, so the event shows a reconnection that needed no call
    // to start it.
    ASSERT_TRUE(rig.event("agent-clients", 1, 10s)) << "no reconnection";
    Echo echo{rig};
    mcp.send(tool_call("3", "list_terminals", "{}"));
    ASSERT_TRUE(echo.answer_next());
    EXPECT_EQ(call_text(mcp.reply()), "list_terminals {}");
}

TEST(McpServer, AListenerOfAnotherUserGetsNothing) {
    // The child gives up its user id below, which takes root; elsewhere the test is skipped, not
    // failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    kelvo::testing::TempDir appdata;
    std::filesystem::create_directories(appdata / "app.kelvo.desktop");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    files::UniqueFd report_in(report[0]), report_out(report[1]);
    pid_t child = ::fork();
    if (child == 0) {
        // The stranger: listens as nobody and says whether anyone came.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // Created after the change of user, so the socket belongs to uid 65534 while the process
        // under test runs as root.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        std::uint16_t port = ntohs(address.sin_port);
        (void)!::write(report[1], &port, sizeof port);
        // A listening socket turns readable once a connection waits in its queue, so a visitor is
        // noticed without accept. The child watches for three seconds and then reports y or n.
        pollfd p{fd, POLLIN, 0};
        // By the time the call is answered any connection was already made.
        char came = ::poll(&p, 1, 3000) > 0 ? 'y' : 'n';
        (void)!::write(report[1], &came, 1);
        ::_exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0 at
    // once; otherwise it would block for good.
    report_out.reset();
    std::uint16_t port = 0;
    ASSERT_EQ(::read(report_in.get(), &port, sizeof port), static_cast<ssize_t>(sizeof port));
    // The file is well formed and its port does answer, so what sets this case apart from a
    // running application is the user who owns the listener.
    kelvo::testing::write_text_file(appdata / "app.kelvo.desktop" / "agents.json",
                                    endpoint_to_json({port, "secret-token"}));
    {
        McpProcess mcp(appdata.path());
        mcp.send(tool_call("1", "list_terminals", "{}"));
        EXPECT_EQ(call_text(mcp.reply(10s)), not_running_text);
    }
    char came = '?';
    // Blocks until the child's watch is over, so the verdict covers the whole time of the call
    // above.
    ASSERT_EQ(::read(report_in.get(), &came, 1), 1);
    EXPECT_EQ(came, 'n') << "the stranger's listener was reached";
    report_in.reset();
    ::waitpid(child, nullptr, 0);
}

TEST(BridgeWrite, WithoutAnEndpointFileLeavesTheSlotEmpty) {
    kelvo::testing::TempDir appdata;
    std::filesystem::create_directories(appdata / "app.kelvo.desktop");
    ::setenv("APPDATA", appdata.path().c_str(), 1);
    BridgeState state;
    BridgeConnection slot;
    // Called in this process, not through the executable, so the slot can be inspected: -1 means
    // that it holds no connection.
    EXPECT_EQ(bridge_write(state, "{}\n", slot), std::optional<std::string>(not_running_text));
    EXPECT_EQ(slot.fd.get(), -1);
    // Not an Endpoint, or a port nobody listens on: the same.
    for (const char* text : {"{\"port\":1}", "\xff", "{\"port\":1,\"token\":\"t\"}"}) {
        kelvo::testing::write_text_file(appdata / "app.kelvo.desktop" / "agents.json", text);
        EXPECT_EQ(bridge_write(state, "{}\n", slot), std::optional<std::string>(not_running_text)) << text;
        EXPECT_EQ(slot.fd.get(), -1);
    }
    // The relay numbers its calls itself, starting at 1; the direct writes above used up no
    // number. A call that could not be written must also leave the pending table, or its entry
    // would wait for an answer that cannot come.
    auto answer = mcp_relay_call(state, "list_terminals", Value(Object{}));
    EXPECT_EQ(answer, (Answer{1, not_running_text, true}));
    EXPECT_TRUE(state.pending.empty());
    ::unsetenv("APPDATA");
}

// A stand-in application on a port of its own, named in the endpoint file.
struct StandInApplication {
    // Declared first, so it exists before the constructor body sets APPDATA and is destroyed after
    // the other members.
    kelvo::testing::EnvRestore appdata_restore{"APPDATA"};
    kelvo::testing::TempDir appdata;
    files::UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};

    StandInApplication() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        // Listening starts before the file is written, so whoever reads the file finds the port
        // open. The port in the address was left at 0, and the one the system chose is read back
        // for the record.
        EXPECT_EQ(::listen(listener.get(), 4), 0);
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
        std::filesystem::create_directories(appdata / "app.kelvo.desktop");
        kelvo::testing::write_text_file(appdata / "app.kelvo.desktop" / "agents.json",
                                        endpoint_to_json({ntohs(address.sin_port), "t"}));
        ::setenv("APPDATA", appdata.path().c_str(), 1);
    }
};

TEST(BridgeRelay, AnAnswerOverTheCapEndsTheCallWithTheClosedText) {
    StandInApplication application;
    // The relay's reader thread is detached and may end after the test does.
    auto& state = *new BridgeState;
    // The relay call blocks until it is answered, so it runs on its own thread while this one
    // plays the application.
    auto first = std::async(std::launch::async,
                            [&] { return mcp_relay_call(state, "read_terminal", Value(Object{})); });
    auto app = RawAgent::accepted(application.listener.get());
    ASSERT_TRUE(app) << "the relay did not connect";
    // A connection opens with its Hello, which has to be read off before the line holding the
    // Call.
    ASSERT_TRUE(app->line()) << "no Hello";
    auto call = app->line();
    ASSERT_TRUE(call) << "no Call";
    auto read = call_from_json(*call);
    ASSERT_TRUE(read);
    // The answer must carry the id read from the Call, as that is what ties it to the waiting
    // caller.
    app->send(payload::answer_to_json({read->id, "small", false}) + "\n");
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the answer was not handed to the call";
    EXPECT_EQ(first.get(), (Answer{read->id, "small", false}));

    // The same connection, an answer whose line is longer than the cap: the
    // call ends with the closed text and the relay lets the connection go.
    auto second = std::async(std::launch::async,
                             [&] { return mcp_relay_call(state, "read_terminal", Value(Object{})); });
    // Read from the connection already open, with no second accept and no second Hello.
    call = app->line();
    read = call ? call_from_json(*call) : std::unexpected(JsonError{"no second Call"});
    // The text alone fills the cap, so the JSON around it pushes the line over.
    if (read) app->send(payload::answer_to_json({read->id, std::string(bridge_line_cap, 'x'), false}) + "\n");
    // A future from std::async waits in its destructor until the call returns. Leaving the test
    // while the call hangs would therefore hang the test as well.
    auto ended = second.wait_for(20s);
    // Closed before any assertion can leave: a call still waiting then ends.
    app.reset();
    ASSERT_TRUE(read) << "no second Call";
    ASSERT_EQ(ended, std::future_status::ready) << "the call is still waiting";
    auto answer = second.get();
    EXPECT_TRUE(answer.error);
    // Compared as a bool because a failed EXPECT_EQ would print the text, which may be as long as
    // the cap; the message gives its size.
    EXPECT_TRUE(answer.text == closed_text)
        << "an answer of " << answer.text.size() << " bytes was handed over";
}

TEST(McpTools, HaveTheirFixedTexts) {
    EXPECT_EQ(mcp_instructions.size(), 562u);
    auto tools = agent_tools();
    // Two separate calls must give equal values, so the tool list does not vary from one request
    // to the next.
    EXPECT_EQ(tools, agent_tools());
    EXPECT_EQ(tools.as_array().size(), 4u);
}

}  // namespace
}  // namespace kelvo::app::agents
