// The forward commands on a registered session whose connection is a real
// OpenSSH login, carrying to an echo server on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/sessions/forward_commands.h"
#include "app/state/session_registry.h"
#include "core/files/unique_fd.h"
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/loopback.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::app::sessions {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::connect_local;
using kelvo::testing::SshdTest;
using kelvo::testing::SshKeyType;
using kelvo::testing::TempDir;

// Answers one line per connection with the same line.
class LineEcho {
  public:
    // The address has port 0, so the kernel picks a free one and getsockname reads it back. port_
    // is set before the thread starts, so port() can be called as soon as the constructor returns.
    LineEcho() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd entry{listener_.get(), POLLIN, 0};
                // The 50 ms timeout is what lets the loop notice stop_ when nobody connects.
                if (::poll(&entry, 1, 50) <= 0) continue;
                // Closed at the end of each pass, which gives the client the end of stream that
                // ask() reads up to. Connections are served one at a time.
                const files::UniqueFd accepted(::accept(listener_.get(), nullptr, nullptr));
                if (!accepted) continue;
                const int fd = accepted.get();
                char buffer[256];
                pollfd client{fd, POLLIN, 0};
                // A client that connects and sends nothing holds up the loop, and with it the
                // destructor, for at most 10 s.
                if (::poll(&client, 1, 10000) > 0) {
                    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would
                    // end the whole test program.
                    if (n > 0) ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
        });
    }
    // The thread uses listener_ and stop_, so it has to be joined before the members are
    // destroyed. Destroying a std::thread that is still joinable would also end the program.
    ~LineEcho() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    files::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends one line and collects the reply until the other side closes, an error occurs or 10 s pass
// without data. A failed connect gives '<refused>', so it can be told from a connection that
// closed without an answer, which gives an empty string.
std::string ask(std::uint16_t port, std::string_view line) {
    const files::UniqueFd connected = connect_local(port);
    if (!connected) return "<refused>";
    const int fd = connected.get();
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[256];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0) break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Bounded: the listener closes shortly after its forward is dropped.
bool port_closes(std::uint16_t port) {
    // 200 tries with 25 ms between them give the listener about 5 s to go away.
    for (int i = 0; i < 200; ++i) {
        if (!connect_local(port)) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

// Ids that differ only in the last byte: the same n names the same rule again, another n a
// different one.
model::Uuid rule(std::uint8_t n) {
    model::Uuid id;
    id.bytes[15] = n;
    return id;
}

// Logs in to the harness's sshd and registers a session for it, but leaves the connection out of
// the session until connect_session is called. Tests can therefore see the commands both before
// and after a session is connected.
class ForwardCommandsTest : public SshdTest {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Accepts whatever the connection asks, so the login runs without anyone to answer.
        auto [recorder, context] = ssh::testing::Recorder::make(
            [](const ssh::Prompt&) -> ssh::PromptReply { return ssh::PromptAccept{}; });
        auto made = ssh::ssh_connect("127.0.0.1", sshd().port(), store, context, {});
        ASSERT_TRUE(made.has_value()) << error_message(made.error());
        ssh::ConnectKey key{model::Uuid{}, "k",
                            ssh::testing::read_text_file(sshd().client_key_path(SshKeyType::Ed25519)),
                            std::nullopt};
        auto user = ssh::ssh_authenticate(**made, {sshd().key_user(), std::nullopt, key}, context);
        ASSERT_TRUE(user.has_value()) << error_message(user.error());
        connection = *made;
        // The handle points to the same shared object as the fixture, which is how a connection
        // stored there later reaches the commands.
        session =
            state.session_add(std::make_shared<state::SessionHandle>(state::SessionHandle{nullptr, shared}));
    }

    // Stores the connection under the mutex that goes with the field. Calling it again stores the
    // same pointer and changes nothing.
    void connect_session() {
        std::lock_guard lock(shared->connection_mutex);
        shared->connection = connection;
    }

    // Drives the coroutine to its end on the test's thread with an io_context made for this one
    // call. get() then returns the command's result, or rethrows what the coroutine threw.
    Result<JsonText> start(std::uint64_t id, model::Uuid forward, kelvo::payload::ForwardTarget target) {
        asio::io_context io;
        auto result =
            asio::co_spawn(io, forward_start(state, id, forward, std::move(target)), asio::use_future);
        io.run();
        return result.get();
    }

    // The bound port, read back from the command's answer.
    static std::uint16_t port_in(const std::string& json) {
        // The searched key, with its quotes and colon, is 13 characters long, so at + 13 is the
        // first digit; stoul stops at the comma after the number.
        auto at = json.find("\"local_port\":");
        return static_cast<std::uint16_t>(std::stoul(json.substr(at + 13)));
    }

    TempDir dir{"kelvo-forward-commands"};
    TempDir known{"kelvo-known"};
    // Reads known while the members are being initialised, so known has to stay declared above it,
    // and store below it.
    std::shared_ptr<known_hosts::SharedKnownHosts> hosts = [this] {
        auto s = std::make_shared<known_hosts::SharedKnownHosts>();
        s->store.path = known / "known_hosts.json";
        return s;
    }();
    ssh::SharedKnownHostsStore store{hosts};
    std::shared_ptr<ssh::Connection> connection;
    std::shared_ptr<ssh::SessionShared> shared = std::make_shared<ssh::SessionShared>();
    // Declared after dir, so it is destroyed before the directory its data lives in.
    state::AppState state{dir / "data"};
    std::uint64_t session = 0;
};

TEST_F(ForwardCommandsTest, RefusesUnknownUnconnectedAndDestinationlessStarts) {
    struct Case {
        const char* name;
        // 0 stands for the fixture's own session.
        std::uint64_t id;
        bool connected;
        kelvo::payload::ForwardTarget target;
        Error error;
    };
    const Case cases[] = {
        // The session's connection is only handed out once its shell runs.
        {"still connecting", 0, false, {0, "127.0.0.1", 22}, Error::of(ErrorKind::SessionClosed)},
        {"unknown session", 999, true, {0, "127.0.0.1", 22}, Error::of(ErrorKind::SessionClosed)},
        {"port 0", 0, true, {0, "127.0.0.1", 0}, Error::invalid("the forward has no destination")},
        {"empty host", 0, true, {0, "", 22}, Error::invalid("the forward has no destination")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing undoes this between rows, so the row that needs an unconnected session has to
        // come first.
        if (c.connected) connect_session();
        auto started = start(c.id ? c.id : session, rule(1), c.target);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
    }
    // None of the refused starts may leave an entry behind.
    EXPECT_EQ(forward_status(state, session)->text, "{}");
}

TEST_F(ForwardCommandsTest, StartStatusRestartStopAndSessionEnd) {
    connect_session();
    LineEcho echo;
    auto started = start(session, rule(1), {0, "127.0.0.1", echo.port()});
    ASSERT_TRUE(started.has_value()) << error_message(started.error());
    // The rule asked for local port 0, so the port really bound is known only from the answer.
    const auto port = port_in(started->text);
    EXPECT_EQ(started->text, fmt::format(R"({{"local_port":{},"open":0,"total":0,"failure":null}})", port));
    EXPECT_EQ(ask(port, "hello\n"), "hello\n");

    auto status = forward_status(state, session);
    ASSERT_TRUE(status.has_value());
    // The single ask() above is the one connection counted.
    EXPECT_NE(status->text.find(R"("total":1)"), std::string::npos) << status->text;
    EXPECT_NE(status->text.find(fmt::format(R"("local_port":{})", port)), std::string::npos);

    // The same rule on the same port again: the first forward makes way.
    auto again = start(session, rule(1), {port, "127.0.0.1", echo.port()});
    ASSERT_TRUE(again.has_value()) << error_message(again.error());
    EXPECT_EQ(port_in(again->text), port);
    EXPECT_EQ(ask(port, "again\n"), "again\n");
    // Still 1 and not 2: the replacement starts its own count, and only the second ask() went
    // through it.
    EXPECT_NE(forward_status(state, session)->text.find(R"("total":1)"), std::string::npos);

    ASSERT_TRUE(forward_stop(state, session, rule(1)).has_value());
    EXPECT_EQ(forward_status(state, session)->text, "{}");
    EXPECT_TRUE(port_closes(port));
    ASSERT_TRUE(forward_stop(state, session, rule(7)).has_value());  // unknown: nothing to stop

    // Forgetting the session drops its forwards with it.
    auto second = start(session, rule(2), {0, "127.0.0.1", echo.port()});
    ASSERT_TRUE(second.has_value()) << error_message(second.error());
    const auto second_port = port_in(second->text);
    EXPECT_EQ(ask(second_port, "x\n"), "x\n");
    state.session_forget(session);
    EXPECT_EQ(forward_status(state, session)->text, "{}");
    EXPECT_TRUE(port_closes(second_port));
}

}  // namespace
}  // namespace kelvo::app::sessions
