#include "app/agents/endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "app/agents/testing/agent_kit.h"
#include "core/files/unique_fd.h"
#include "tests/stderr_file.h"
#include "tests/text_file.h"

namespace kelvo::app::agents {
namespace {

using namespace testing;
using json::Object;
using json::Value;

TEST(AgentsEndpoint, PublishesAPrivateFileWithAFreshTokenEachStart) {
    EndpointRig rig;
    // A file left by an interrupted write goes first.
    kelvo::testing::write_text_file(rig.dir / "agents.tmp", "left over");
    std::set<std::string> tokens;
    for (int start = 0; start < 3; ++start) {
        auto endpoint = rig.on();
        ASSERT_TRUE(endpoint);
        auto text = rig.file_text();
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(^\{"port":\d+,"token":"[0-9a-f]{64}"\}$)"))) << text;
        const auto& token = endpoint->token;
        EXPECT_EQ(token[12], '4');
        EXPECT_EQ(token[44], '4');
        EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos);
        EXPECT_NE(std::string("89ab").find(token[48]), std::string::npos);
        tokens.insert(token);
        struct stat info {};
        ASSERT_EQ(::stat(rig.file().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(std::filesystem::exists(rig.dir / "agents.tmp"));
        rig.off();
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(rig.file()); })) << "agents.json stayed";
    }
    EXPECT_EQ(tokens.size(), 3u);
}

TEST(AgentsEndpoint, AnEndpointFileThatCannotBeWrittenIsLogged) {
    EndpointRig rig;
    // The data folder is a file, so nothing can be written inside it.
    std::filesystem::remove(rig.dir);
    kelvo::testing::write_text_file(rig.dir, "not a folder");
    kelvo::testing::StderrFile err;
    agents_listen(rig.shell, rig.agents, rig.dir, true);
    EXPECT_TRUE(eventually([&] {
        return err.text().starts_with("kelvo: error: agents: cannot write the endpoint: ");
    })) << "standard error held: "
        << err.text();
    rig.off();
}

TEST(AgentsEndpoint, QuickOffAndOnLeavesTheLiveEndpointsFile) {
    EndpointRig rig;
    for (int i = 0; i < 100; ++i) {
        agents_listen(rig.shell, rig.agents, rig.dir, true);
        agents_listen(rig.shell, rig.agents, rig.dir, false);
    }
    agents_listen(rig.shell, rig.agents, rig.dir, true);
    // Only the live endpoint accepts a Hello: the stopped ones closed their listeners.
    std::optional<Endpoint> live;
    bool reached = eventually(
        [&] {
            auto endpoint = endpoint_from_json(rig.file_text());
            if (!endpoint) return false;
            auto before = rig.count("agent-clients");
            RawAgent agent(endpoint->port);
            if (!agent.connected() || !agent.send(hello_to_json(Hello{endpoint->token, "probe"}) + "\n"))
                return false;
            if (!rig.event("agent-clients", before + 1, 2s)) return false;
            live = *endpoint;
            return true;
        },
        20s);
    ASSERT_TRUE(reached) << "the endpoint file never named the live endpoint";
    // Stopped endpoints that ran late leave the live file alone.
    for (int i = 0; i < 3; ++i) {
        auto agent = rig.hello(*live, "again");
        auto read = endpoint_from_json(rig.file_text());
        ASSERT_TRUE(read) << "the live endpoint's file went";
        EXPECT_EQ(read->port, live->port);
        EXPECT_EQ(read->token, live->token);
    }
}

TEST(AgentsEndpoint, AWrongTokenOrASilentAgentIsClosedWithoutAWord) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    std::string off_by_one = endpoint->token;
    off_by_one[5] = off_by_one[5] == 'a' ? 'b' : 'a';
    const std::vector<std::string> refused{
        hello_to_json(Hello{off_by_one, "x"}) + "\n",
        hello_to_json(Hello{endpoint->token + "0", "x"}) + "\n",
        R"({"token":")" + endpoint->token + R"(","client":"x","client":"y"})" + "\n",
        "junk\n",
        "\xff\xfe\n",
    };
    for (const auto& line : refused) {
        RawAgent agent(endpoint->port);
        ASSERT_TRUE(agent.connected());
        agent.send(line);
        auto got = agent.closed(10s);
        ASSERT_TRUE(got) << "not closed after " << line;
        EXPECT_EQ(*got, "") << line;
    }
    RawAgent silent(endpoint->port);
    auto got = silent.closed(15s);
    ASSERT_TRUE(got) << "a silent connection stayed open";
    EXPECT_EQ(*got, "");
    // A line over the cap ends the connection even before any Hello is done.
    RawAgent flood(endpoint->port);
    flood.send(std::string(endpoint_line_cap + 16, 'a'));
    EXPECT_TRUE(flood.closed(15s)) << "an endless line kept the connection";
    EXPECT_EQ(rig.count("agent-clients"), 0u);
    EXPECT_EQ(rig.count("agent-call"), 0u);
}

// Registers a client, trying again while the endpoint may still be freeing the
// seat of a connection that just went.
std::unique_ptr<RawAgent> hello_when_seated(EndpointRig& rig, const Endpoint& endpoint,
                                            std::string_view client) {
    std::unique_ptr<RawAgent> agent;
    bool listed = eventually(
        [&] {
            auto before = rig.count("agent-clients");
            agent = std::make_unique<RawAgent>(endpoint.port);
            agent->send(hello_to_json(Hello{endpoint.token, std::string(client)}) + "\n");
            return rig.event("agent-clients", before + 1, 2s).has_value();
        },
        20s);
    if (!listed) ADD_FAILURE() << "the client " << client << " was never listed";
    return agent;
}

TEST(AgentsEndpoint, OnlyAFewConnectionsMayOweTheirHello) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    // The silent connections keep their seats for their 5 s only: a run in
    // which one of them was let go before the extra one was decided shows
    // nothing, and is made again.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        std::vector<std::unique_ptr<RawAgent>> silent;
        for (std::size_t i = 0; i < endpoint_hello_cap; ++i) {
            silent.push_back(std::make_unique<RawAgent>(endpoint->port));
            ASSERT_TRUE(silent.back()->connected());
            silent.back()->send(R"({"tok)");  // a Hello begun and never ended
        }
        const auto listed = rig.count("agent-clients");
        RawAgent extra(endpoint->port);
        extra.send(hello_to_json(Hello{endpoint->token, "one too many"}) + "\n");
        bool decided =
            eventually([&] { return rig.count("agent-clients") > listed || !extra.open_now(); }, 10s);
        ASSERT_TRUE(decided) << "the connection beyond the cap was neither closed nor listed";
        if (!std::all_of(silent.begin(), silent.end(), [](auto& s) { return s->open_now(); })) {
            std::cerr << "the silent connections timed out before the check; again\n";
            continue;
        }
        EXPECT_EQ(rig.count("agent-clients"), listed)
            << "a connection beyond the cap said Hello and was listed";
        EXPECT_EQ(extra.closed(10s), std::optional<std::string>("")) << "closed without a word";
        shown = true;
    }
    ASSERT_TRUE(shown) << "the machine never let the check run within the 5 s of the silent connections";

    // Their seats come back when they go, and an agent past its Hello holds
    // none: more agents than seats stay connected at once.
    std::vector<std::unique_ptr<RawAgent>> agents;
    for (std::size_t i = 0; i <= endpoint_hello_cap; ++i)
        agents.push_back(hello_when_seated(rig, *endpoint, "agent " + std::to_string(i)));
    EXPECT_EQ(rig.agents.client_list().size(), endpoint_hello_cap + 1);
}

TEST(AgentsEndpoint, AnotherAccountsConnectionsTakeNoSeat) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    files::UniqueFd ready_read(ready[0]), ready_write(ready[1]), hold_read(hold[0]), hold_write(hold[1]);
    pid_t child = ::fork();
    if (child == 0) {
        // The stranger, as nobody: every seat taken by a Hello begun and never
        // ended, kept until the test is done. A forked child of a threaded
        // program makes async-signal-safe calls only.
        ::close(ready[0]);  // raw close: forked child
        ::close(hold[1]);   // raw close: forked child
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(endpoint->port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (std::size_t i = 0; i < endpoint_hello_cap; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
            (void)!::write(fd, "{\"tok", 5);
        }
        (void)!::write(ready[1], "r", 1);
        char end;
        (void)!::read(hold[0], &end, 1);
        ::_exit(0);
    }
    ready_write.reset();
    hold_read.reset();
    char came = 0;
    ASSERT_EQ(::read(ready_read.get(), &came, 1), 1) << "the stranger did not connect";
    // Asked for within the 5 s the stranger's connections would hold their seats.
    auto agent = rig.hello(*endpoint, "mine");
    EXPECT_EQ(rig.agents.client_list().size(), 1u);
    EXPECT_TRUE(agent->open_now());
    hold_write.reset();
    ready_read.reset();
    ::waitpid(child, nullptr, 0);
}

// Each connection of another account costs the endpoint one question of
// the kernel, whatever else the machine holds: the user's agent, queued
// behind a few thousand of them, is listed within a second.
TEST(AgentsEndpoint, AnotherAccountsFloodKeepsNoAgentWaiting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    constexpr int flood = 3000;
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    files::UniqueFd done_read(done[0]), done_write(done[1]);
    pid_t child = ::fork();
    if (child == 0) {
        // As nobody: connections as fast as they go, each closed at once, for
        // at most a few seconds; then how many were made. A forked child of a
        // threaded program makes async-signal-safe calls only.
        ::close(done[0]);  // raw close: forked child
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(endpoint->port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto until = std::chrono::steady_clock::now() + 5s;
        int made = 0;
        while (made < flood && std::chrono::steady_clock::now() < until) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
            ::close(fd);  // raw close: forked child
            ++made;
        }
        (void)!::write(done[1], &made, sizeof made);
        ::_exit(0);
    }
    done_write.reset();
    int made = 0;
    ASSERT_EQ(::read(done_read.get(), &made, sizeof made), static_cast<ssize_t>(sizeof made))
        << "the flood did not end";
    done_read.reset();
    ::waitpid(child, nullptr, 0);
    EXPECT_GE(made, flood / 2) << "the flood made too few connections to show anything";

    const auto listed = rig.count("agent-clients");
    RawAgent agent(endpoint->port);
    ASSERT_TRUE(agent.connected());
    agent.send(hello_to_json(Hello{endpoint->token, "mine"}) + "\n");
    EXPECT_TRUE(rig.event("agent-clients", listed + 1, 1s))
        << "the user's agent was not listed within 1 s of a flood of " << made << " connections";
    EXPECT_EQ(rig.agents.client_list().size(), 1u);
}

TEST(AgentsEndpoint, ALineOverTheCapAfterTheHelloEndsTheConnection) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    auto agent = rig.hello(*endpoint, "big");
    // A Call as long as the cap allows is still read and relayed.
    const std::size_t bare =
        call_to_json(Call{1, "send_input", Value(Object{{"text", std::string()}})}).size();
    const std::string longest =
        call_line(1, "send_input", Value(Object{{"text", std::string(endpoint_line_cap - bare, 'x')}}));
    ASSERT_EQ(longest.size(), endpoint_line_cap + 1);
    agent->send(longest);
    auto call = rig.event("agent-call", 1);
    ASSERT_TRUE(call) << "the longest line was not relayed";
    agents_reply(rig.agents, call->find("id")->as_uint(), "typed", false);
    EXPECT_EQ(agent->line(), R"({"id":1,"text":"typed","error":false})");

    // One byte more, and no line end in sight: the connection ends and the
    // agent leaves the list.
    auto before = rig.count("agent-clients");
    agent->send(std::string(endpoint_line_cap + 16, 'a'));
    EXPECT_TRUE(agent->closed(10s)) << "a line over the cap kept the connection";
    auto list = rig.event("agent-clients", before + 1);
    ASSERT_TRUE(list) << "the agent was not taken off the list";
    EXPECT_EQ(json::write_compact(*list), "[]");
}

TEST(AgentsEndpoint, HelloFormsAreAcceptedAndNamesCutAndSorted) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    const std::string& token = endpoint->token;
    std::string seventy(70, 'n');
    std::string wide;
    for (int i = 0; i < 60; ++i) wide += "\xc3\xa9";  // é, two bytes each
    const std::vector<std::pair<std::string, std::string>> forms{
        {R"({"token":")" + token + R"(","client":"zed"})" + "\r\n", "zed"},
        {R"({"client":"Alpha","extra":[1,{"a":2}],"token":")" + token + R"("})" + "\n", "Alpha"},
        {R"([")" + token + R"(","zed"])" + "\n", "zed"},
        {R"({"token":")" + token + R"(","client":")" + seventy + R"("})" + "\n", std::string(60, 'n')},
        {R"({"token":")" + token + R"(","client":")" + wide + R"("})" + "\n", wide},
    };
    std::vector<std::unique_ptr<RawAgent>> agents;
    for (const auto& [line, name] : forms) {
        auto before = rig.count("agent-clients");
        agents.push_back(std::make_unique<RawAgent>(endpoint->port));
        agents.back()->send(line);
        ASSERT_TRUE(rig.event("agent-clients", before + 1)) << "not registered: " << line;
    }
    std::vector<std::string> names;
    for (const auto& client : rig.agents.client_list()) names.push_back(client.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", std::string(60, 'n'), "zed", "zed", wide}));
    auto listed = rig.event("agent-clients", forms.size());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->as_array().size(), forms.size());
    EXPECT_TRUE(listed->as_array()[0].find("lastCall")->is_null());

    // The agent closing its side takes it off the list.
    auto before = rig.count("agent-clients");
    agents.front()->shut_writing();
    auto after = rig.event("agent-clients", before + 1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->as_array().size(), forms.size() - 1);
}

TEST(AgentsEndpoint, CallsTakeNumbersFromTheConnectionSequenceAndEchoTheAgentsId) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    auto agent = rig.hello(*endpoint, "codex");
    // Lines that are no Call are dropped and the connection stays.
    for (const char* junk : {"hello there\n", "\n",
                             R"({"id":-1,"tool":"t","arguments":{}})"
                             "\n",
                             R"({"id":1,"tool":"t"})"
                             "\n",
                             R"({"id":1.5,"tool":"t","arguments":{}})"
                             "\n"})
        agent->send(junk);
    agent->send(hello_to_json(Hello{endpoint->token, "again"}) + "\n");
    agent->send(
        call_line(77, "list_terminals", Value(Object{{"z", 1}, {"a", Value(Object{{"y", 2}, {"b", 3}})}})));
    auto call = rig.event("agent-call", 1);
    ASSERT_TRUE(call);
    // The connection took 0, so the first call is 1; keys are sorted at every level.
    EXPECT_EQ(json::write_compact(*call),
              R"({"arguments":{"a":{"b":3,"y":2},"z":1},"client":"codex","id":1,"tool":"list_terminals"})");
    EXPECT_EQ(rig.count("agent-call"), 1u);

    agents_reply(rig.agents, 1, "two\nlines", false);
    agents_reply(rig.agents, 1, "second", true);
    agents_reply(rig.agents, 999, "nobody", true);
    auto line = agent->line();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, R"({"id":77,"text":"two\nlines","error":false})");
    EXPECT_FALSE(agent->line(300ms)) << "a second answer came";

    // One event when the call came and one when it was answered, each stamping the caller.
    auto list = rig.agents.client_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].last_call.has_value());
}

TEST(AgentsEndpoint, TwoAgentsWithOneCallIdGetTheirOwnAnswers) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    auto first = rig.hello(*endpoint, "a");
    auto second = rig.hello(*endpoint, "b");
    first->send(call_line(5, "read_terminal", Value(Object{})));
    auto one = rig.event("agent-call", 1);
    second->send(call_line(5, "read_terminal", Value(Object{})));
    auto two = rig.event("agent-call", 2);
    ASSERT_TRUE(one && two);
    auto number_of = [](const Value& v) { return v.find("id")->as_uint(); };
    EXPECT_NE(number_of(*one), number_of(*two));
    agents_reply(rig.agents, number_of(*two), "for b", false);
    agents_reply(rig.agents, number_of(*one), "for a", false);
    EXPECT_EQ(second->line(), R"({"id":5,"text":"for b","error":false})");
    EXPECT_EQ(first->line(), R"({"id":5,"text":"for a","error":false})");
}

TEST(AgentsEndpoint, TurningOffAnswersWaitingCallsAndListsNoOne) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    auto agent = rig.hello(*endpoint, "claude-code");
    agent->send(call_line(3, "run_command", Value(Object{{"timeout_seconds", 600}})));
    auto call = rig.event("agent-call", 1);
    ASSERT_TRUE(call);
    auto before = rig.count("agent-clients");
    rig.off();
    EXPECT_EQ(agent->line(), R"({"id":3,"text":"The user has turned agents off in Kelvo.","error":true})");
    auto last = rig.event("agent-clients", before + 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(json::write_compact(*last), "[]");
    EXPECT_TRUE(rig.agents.client_list().empty());
    // The reply that comes late changes nothing.
    agents_reply(rig.agents, call->find("id")->as_uint(), "late", false);
    EXPECT_TRUE(agent->closed(10s)) << "the connection stayed open after the bridge went off";
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(rig.file()); }));
    // Off while off says nothing more.
    auto events = rig.shell.events().size();
    rig.off();
    EXPECT_EQ(rig.shell.events().size(), events);
}

TEST(AgentsEndpoint, ACallThatReachesNoPageTimesOutAtOnce) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    auto agent = rig.hello(*endpoint, "a");
    rig.shell.set_unreachable(true);
    agent->send(call_line(9, "list_terminals", Value(Object{{"timeout_seconds", 600}})));
    // Far under the 615 s the call would otherwise wait.
    EXPECT_EQ(agent->line(5s),
              R"({"id":9,"text":"Kelvo did not answer in time. Is its window open?","error":true})");
}

TEST(AgentsEndpoint, ACallWithoutAReplyTimesOutAfterItsWait) {
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    auto agent = rig.hello(*endpoint, "a");
    agent->send(call_line(4, "run_command", Value(Object{{"timeout_seconds", 0}})));
    ASSERT_TRUE(rig.event("agent-call", 1));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(agent->line(14s)) << "answered before its 16 s";
    EXPECT_EQ(agent->line(10s),
              R"({"id":4,"text":"Kelvo did not answer in time. Is its window open?","error":true})");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
}

TEST(AgentsEndpoint, TasksDroppedWithTheirRuntimeLeaveNothingOfItBehind) {
    // The application's end drops the runtime before the agents state, the
    // bridge on and a call waiting: the signal and the pending map must then
    // hold nothing that belonged to the runtime.
    EndpointRig rig;
    auto endpoint = rig.on();
    ASSERT_TRUE(endpoint);
    auto agent = rig.hello(*endpoint, "a");
    agent->send(call_line(1, "run_command", Value(Object{{"timeout_seconds", 600}})));
    ASSERT_TRUE(rig.event("agent-call", 1));
    rig.runtime.reset();
    EXPECT_EQ(rig.agents.pending_count_for_tests(), 0u) << "the dropped call left its slot and its timer";
    auto stop = rig.agents.listener_take();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->hooked_for_tests(), 0u) << "a dropped task left its hook and what it holds";
}

TEST(AgentsCallWait, FollowsTheTimeoutArgument) {
    auto object = [](Value t) { return Value(Object{{"timeout_seconds", std::move(t)}}); };
    const std::vector<std::pair<Value, int>> cases{
        {object(0), 16},
        {object(1), 16},
        {object(599), 614},
        {object(600), 615},
        {object(5000), 615},
        {object(-5), 30},
        {object(10.5), 30},
        {object("20"), 30},
        {object(Value()), 30},
        {Value(Object{}), 30},
        {Value(json::Array{Value(20)}), 30},
        {Value(), 30},
    };
    for (const auto& [arguments, seconds] : cases)
        EXPECT_EQ(agents_call_wait(arguments), std::chrono::seconds(seconds))
            << json::write_compact(arguments);
}

}  // namespace
}  // namespace kelvo::app::agents
