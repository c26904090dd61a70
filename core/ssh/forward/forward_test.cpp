// Local port forwards through a real OpenSSH server to echo servers the tests
// run on 127.0.0.1.

#include "core/ssh/forward/forward.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/files/unique_fd.h"
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/loopback.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::ssh::forward {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::SshdOptions;
using kelvo::testing::SshdTest;
using kelvo::testing::SshKeyType;
using kelvo::testing::TempDir;
using ssh::testing::read_text_file;
using ssh::testing::Recorder;

// ---- what a refused open means --------------------------------------------

TEST(ForwardFailureOf, NamesEachRefusalAndLostConnection) {
    // One refusal or lost connection with the code and detail it must turn into; an empty detail
    // means the code alone is shown.
    struct Case {
        Error error;
        FailureCode code;
        std::optional<std::string> detail;
    };
    // Used both as the input and as the expected detail: for reason 3 the whole message is kept,
    // prefix included.
    const std::string unknown_type = "Channel opening failure: channel 3 error (3) unknown channel type";
    // Nothing follows the reason number here, so the whole message is expected instead of an empty
    // detail.
    const std::string empty_text = "Channel opening failure: channel 3 error (9) ";
    // The number in parentheses decides the outcome. SSH defines reasons 1 to 4: 1 becomes
    // Prohibited, 2 Refused, and 3 and 4 stay Other with the full message. A number outside them,
    // such as 42, keeps only the text after it. Messages without a number are told apart by their
    // wording.
    const Case cases[] = {
        {Error::ssh("Channel opening failure: channel 3 error (1) open failed"), FailureCode::Prohibited,
         std::nullopt},
        {Error::ssh("Channel opening failure: channel 7 error (2) Connection refused"), FailureCode::Refused,
         std::nullopt},
        {Error::ssh(unknown_type), FailureCode::Other, unknown_type},
        {Error::ssh("Channel opening failure: channel 3 error (4) no room"), FailureCode::Other,
         "Channel opening failure: channel 3 error (4) no room"},
        {Error::ssh("Channel opening failure: channel 3 error (42) the server's own words"),
         FailureCode::Other, "the server's own words"},
        {Error::ssh(empty_text), FailureCode::Other, empty_text},
        {Error::of(ErrorKind::SessionClosed), FailureCode::Closed, std::nullopt},
        {Error::ssh("Socket error: disconnected"), FailureCode::Closed, std::nullopt},
        {Error::ssh("Remote channel is closed."), FailureCode::Closed, std::nullopt},
        {Error::ssh("something else went wrong"), FailureCode::Other, "something else went wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.text());
        auto [code, detail] = forward_failure_of(c.error);
        // Comparing names instead of enum values makes a mismatch print as words such as
        // "refused".
        EXPECT_EQ(failure_code_name(code), failure_code_name(c.code));
        EXPECT_EQ(detail, c.detail);
    }
}

// ---- loopback helpers ------------------------------------------------------

using kelvo::testing::connect_local;
using kelvo::testing::port_of;

using files::UniqueFd;

// Port 0 lets the kernel choose a free port, which callers read back with port_of. When bind or
// listen fails the result is an empty UniqueFd and the socket is closed on the way out.
UniqueFd listen_local(std::uint16_t port = 0) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // With SO_REUSEADDR a port can be bound again while old connections on it linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 64) != 0)
        return {};
    return fd;
}

// A port nothing listens on (bound once, then released).
std::uint16_t closed_port() {
    // The temporary socket lives until port_of has returned, so the number is read while it is
    // still bound and the port is released right after.
    return port_of(listen_local().get());
}

// Every socket wait of these tests ends after this long without progress, so
// that a stalled forward fails well inside the runner's limit.
constexpr int stall_ms = 20000;

// Reads to the end of the stream.
std::string read_all(int fd) {
    // The time limit applies to each wait and not to the whole stream, so a long transfer passes
    // as long as bytes keep coming. After a stall the test is marked as failed, but what has
    // arrived is still returned.
    std::string got;
    char buffer[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, stall_ms) <= 0) {
            ADD_FAILURE() << "waited " << stall_ms / 1000 << " s for bytes or the end of the stream after "
                          << got.size() << " bytes";
            break;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The end of the stream and a receive error both stop here without a report, so callers
        // must compare what they got with what they expect.
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// False when the peer is gone or took nothing for the stall time (reported
// when `report` is set: a test's own sender, not an echo whose client left).
bool write_all(int fd, std::string_view bytes, bool report = true) {
    // Kept for the failure message, because the view shrinks with every send.
    const std::size_t size = bytes.size();
    while (!bytes.empty()) {
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, stall_ms) <= 0) {
            if (report)
                ADD_FAILURE() << "the sender waited " << stall_ms / 1000 << " s for room after "
                              << size - bytes.size() << " of " << size << " bytes";
            return false;
        }
        // MSG_NOSIGNAL turns a vanished peer into an error return where SIGPIPE would end the test
        // process. MSG_DONTWAIT makes send take only what fits, so the waiting happens in the
        // bounded poll above.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        // A send may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Echoes what it reads; once the client has shut its sending side it writes
// a last line, which reaches the client only if the half-close is carried.
constexpr std::string_view echo_trailer = "after your end\n";

// An accept thread starts one echo thread per client, so many carried connections are served at
// the same time. Declare it before the forward in a test: the forward is then destroyed first,
// which ends the streams that this destructor waits for.
class EchoServer {
  public:
    // The thread starts in the body, after every member is initialised, since it uses stop_ and
    // clients_, and these are declared after port_.
    explicit EchoServer(std::uint16_t port = 0)
        : listener_(listen_local(port)), port_(port_of(listener_.get())) {
        thread_ = std::thread([this] { run(); });
    }
    ~EchoServer() {
        // The order matters: once the accept thread is joined, nothing can add to clients_ while
        // it is walked. Joining a client waits until its stream ends or its 20 s without data have
        // passed.
        stop_ = true;
        thread_.join();
        for (auto& t : clients_) t.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    void run() {
        while (!stop_) {
            pollfd entry{listener_.get(), POLLIN, 0};
            // The short timeout is what lets the loop notice stop_, as nothing else wakes the
            // poll.
            if (::poll(&entry, 1, 50) <= 0) continue;
            UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
            if (!client) continue;
            // The closure owns the descriptor, so the socket outlives this loop turn and closes
            // with its thread.
            clients_.emplace_back([client = std::move(client)] {
                const int fd = client.get();
                char buffer[65536];
                for (;;) {
                    pollfd entry{fd, POLLIN, 0};
                    if (::poll(&entry, 1, 20000) <= 0) break;
                    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n < 0) break;
                    // Zero bytes means that the client's half-close came through the channel. The
                    // other direction must still be open then, and the trailer proves it.
                    if (n == 0) {
                        write_all(fd, echo_trailer, false);
                        break;
                    }
                    if (!write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n)), false)) break;
                }
                ::shutdown(fd, SHUT_WR);
            });
        }
    }

    UniqueFd listener_;
    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Needs no lock: only the accept thread touches it until the destructor has joined that
    // thread.
    std::vector<std::thread> clients_;
};

// Sends the payload, shuts the sending side, and reads the answer to its end.
std::string round_trip(std::uint16_t port, const std::string& payload) {
    // Sending runs on its own thread because the echo comes back while the payload is still going
    // out. Sending everything before reading would stall once the buffers in both directions were
    // full.
    const UniqueFd connected = connect_local(port);
    // A marker text, so that a failed connect cannot pass for a connection that ended without a
    // byte, which several tests expect as an empty string.
    if (!connected) return "<no connection>";
    const int fd = connected.get();
    std::thread writer([&] {
        // The sending side is shut only after the complete payload went out, so a trailer at the
        // end of the answer also shows that nothing was cut short.
        if (write_all(fd, payload)) ::shutdown(fd, SHUT_WR);
    });
    std::string got = read_all(fd);
    // A reader that gave up releases a writer still waiting for room; the
    // writer's own wait is bounded as well.
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    return got;
}

// Bytes that depend on position and seed, so lost, repeated or swapped blocks show up. With seed 1
// the first three are 7, 138 and 13 (269 - 256). The i / 251 term breaks the repetition every 256
// bytes that the multiplication alone would give.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

// Waits (bounded) until the forward's status satisfies `done`.
template <class F>
ForwardStatus wait_status(const RunningForward& forward, F done) {
    // Polls up to 200 times 25 ms, about 5 s. The last snapshot is returned even when the
    // condition was never met, so callers have to check it again.
    auto status = forward_status_snapshot(forward);
    for (int i = 0; i < 200 && !done(status); ++i) {
        std::this_thread::sleep_for(25ms);
        status = forward_status_snapshot(forward);
    }
    return status;
}

// ---- against the server ------------------------------------------------------

class ForwardTest : public SshdTest, protected testing::KnownHostsFile {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // The base class may skip or fail the test, and a return from its SetUp does not stop this
        // one; without the check a login would be tried with no server.
        if (IsSkipped() || HasFatalFailure()) return;
        connection = login();
        ASSERT_TRUE(connection);
    }

    std::shared_ptr<Connection> login() {
        return testing::connect_and_login(sshd().port(), store, testing::key_user_credentials(sshd()));
    }

    // The returned function reads the fixture's members at every call, so a test can end the
    // session for a running forward by clearing connected. It holds a plain pointer to the
    // fixture, which must therefore outlive the forward.
    ConnectionSource source() {
        return [this]() -> Result<std::shared_ptr<Connection>> {
            if (!connected.load()) return std::unexpected(Error::of(ErrorKind::SessionClosed));
            return connection;
        };
    }

    // The target takes the local port first, while the parameters here start with the remote one.
    // A local port of 0 leaves the choice to the system, and the number is then in the forward's
    // local_port.
    Result<RunningForward> start(std::uint16_t remote_port, std::uint16_t local_port = 0) {
        return forward_listen(source(), ForwardTarget{local_port, "127.0.0.1", remote_port});
    }

    std::shared_ptr<Connection> connection;
    // Atomic because the test changes it while the forward's tasks may be asking for the
    // connection.
    std::atomic<bool> connected{true};
};

TEST_F(ForwardTest, CarriesBytesBothWaysWithHalfClose) {
    EchoServer echo;
    auto forward = start(echo.port());
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());
    EXPECT_NE(forward->local_port, 0);
    EXPECT_EQ(forward_status_snapshot(*forward), (ForwardStatus{forward->local_port, 0, 0, std::nullopt}));

    // Larger than the channel's window, so both directions wait on each other.
    const std::string payload = pattern(64 * 1024 * 1024, 1);
    std::string got = round_trip(forward->local_port, payload);
    // The length is checked first, and the contents are compared inside EXPECT_TRUE, so a mismatch
    // does not print 64 MiB of bytes.
    ASSERT_EQ(got.size(), payload.size() + echo_trailer.size());
    EXPECT_TRUE(got == payload + std::string(echo_trailer));

    // The client can see the end of its stream slightly before the forward lowers its open count,
    // hence the wait.
    auto status = wait_status(*forward, [](const ForwardStatus& s) { return s.open == 0; });
    EXPECT_EQ(status.open, 0u);
    EXPECT_EQ(status.total, 1u);
    EXPECT_FALSE(status.failure);
}

// Sends one stream to whoever connects, then closes.
class SourceServer {
  public:
    // Serves a single connection. The members are initialised in their declared order, so the
    // bytes and the listener are ready before the thread uses them.
    explicit SourceServer(std::string bytes)
        : bytes_(std::move(bytes)), listener_(listen_local()), port_(port_of(listener_.get())) {
        thread_ = std::thread([this] {
            pollfd entry{listener_.get(), POLLIN, 0};
            if (::poll(&entry, 1, 20000) <= 0) return;
            const UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
            if (!client) return;
            write_all(client.get(), bytes_);
            ::shutdown(client.get(), SHUT_WR);
        });
    }
    ~SourceServer() { thread_.join(); }
    std::uint16_t port() const { return port_; }

  private:
    std::string bytes_;
    UniqueFd listener_;
    std::uint16_t port_;
    std::thread thread_;
};

TEST_F(ForwardTest, ALocalClientThatStopsReadingHoldsTheServerBack) {
    const std::string payload = pattern(64 * 1024 * 1024, 2);
    SourceServer source(payload);
    auto forward = start(source.port());
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());
    // The counter belongs to the whole connection and already includes the login, so only the
    // growth from here on is judged.
    const auto before = connection->bytes_received_for_tests();
    ASSERT_TRUE(before.has_value());

    const UniqueFd fd = connect_local(forward->local_port);
    ASSERT_GE(fd.get(), 0);
    // Time for the stream to run in unread if nothing held it back. It stays far below the 20 s
    // after which the sending server would report a stall.
    std::this_thread::sleep_for(1500ms);
    // Besides the socket buffers of the kernel, the process keeps at most a
    // small inbox and one channel window of the stream.
    const auto held = connection->bytes_received_for_tests();
    ASSERT_TRUE(held.has_value());
    // 24 shifted left by 20 is 24 MiB, well under the 64 MiB on offer, so a forward that went on
    // buffering for a stalled client would go past it.
    EXPECT_LT(*held - *before, std::uint64_t{24} << 20);

    // Once the client reads again, the held stream must resume and arrive complete.
    std::string got = read_all(fd.get());
    ASSERT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
}

TEST_F(ForwardTest, CarriesManyConnectionsAtOnce) {
    EchoServer echo;
    auto forward = start(echo.port());
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());
    constexpr unsigned clients = 16;
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed.
    std::vector<std::string> got(clients);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < clients; ++i)
        threads.emplace_back(
            [&, i] { got[i] = round_trip(forward->local_port, pattern(256 * 1024 + i, i)); });
    for (auto& t : threads) t.join();
    // Every client has its own seed and length (client 3 sends 262144 + 3 bytes), so data that
    // crossed over between connections would not match.
    for (unsigned i = 0; i < clients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i] == pattern(256 * 1024 + i, i) + std::string(echo_trailer));
    }
    auto status = wait_status(*forward, [](const ForwardStatus& s) { return s.open == 0; });
    EXPECT_EQ(status.open, 0u);
    EXPECT_EQ(status.total, clients);
}

TEST_F(ForwardTest, RejectsTargetsWithoutDestinationAndClosedSessions) {
    struct Case {
        const char* name;
        ForwardTarget target;
        bool connected;
        Error error;
    };
    const Error no_destination = Error::invalid("the forward has no destination");
    // The first two targets fail although the session is connected; the third is a valid target,
    // so its error can only come from the connection source.
    const Case cases[] = {
        {"port 0", {0, "127.0.0.1", 0}, true, no_destination},
        {"empty host", {0, "", 22}, true, no_destination},
        {"not connected", {0, "127.0.0.1", 22}, false, Error::of(ErrorKind::SessionClosed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connected = c.connected;
        auto forward = forward_listen(source(), c.target);
        ASSERT_FALSE(forward.has_value());
        EXPECT_EQ(forward.error(), c.error);
    }
}

TEST_F(ForwardTest, BusyLocalPortIsPortInUse) {
    UniqueFd holder = listen_local();
    ASSERT_GE(holder.get(), 0);
    const auto port = port_of(holder.get());
    auto forward = start(22, port);
    // Released only after the attempt, so the port stays taken through all of the forward's
    // retries.
    holder.reset();
    ASSERT_FALSE(forward.has_value());
    EXPECT_EQ(forward.error(), Error::port_in_use(port));
    EXPECT_EQ(error_message(forward.error()), fmt::format("port {} on this computer is in use", port));
}

// What the rule editor asks before it offers a port: a listener anywhere on
// the loopback address holds it, a closed one and its lingering connections do not.
TEST(LocalPortTaken, ListenersHoldThePortAndWhatTheyLeaveDoesNot) {
    UniqueFd loopback = listen_local();
    ASSERT_GE(loopback.get(), 0);
    EXPECT_TRUE(local_port_taken(port_of(loopback.get())));

    UniqueFd any(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(any.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(any.get(), 4), 0);
    EXPECT_TRUE(local_port_taken(port_of(any.get()))) << "a listener on every address";

    // A connection the listening side closed first lingers in TIME_WAIT there.
    const auto lingering = port_of(loopback.get());
    UniqueFd client = connect_local(lingering);
    ASSERT_GE(client.get(), 0);
    UniqueFd accepted(::accept(loopback.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    // The side that closes first is the one left in TIME_WAIT, so the accepted socket has to go
    // before the client.
    accepted.reset();
    loopback.reset();
    // Reading the end shows that the server side's close has arrived; closing the client
    // afterwards completes the shutdown and leaves the lingering state on the tested port.
    EXPECT_EQ(read_all(client.get()), "");
    client.reset();
    EXPECT_FALSE(local_port_taken(lingering)) << "only a connection in TIME_WAIT is left";

    any.reset();
    EXPECT_FALSE(local_port_taken(closed_port()));
    // Binding port 0 asks for any free port, so no listener can hold it.
    EXPECT_FALSE(local_port_taken(0));
}

TEST_F(ForwardTest, StoppingClosesTheListenerAndCutsCarriedConnections) {
    EchoServer echo;
    auto forward = start(echo.port());
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());
    // Copied because the forward is replaced by an error below and could not be asked any more.
    const auto port = forward->local_port;

    // A connection left open (never half-closed) is carried until the stop.
    UniqueFd carried = connect_local(port);
    ASSERT_GE(carried.get(), 0);
    write_all(carried.get(), "ping");
    char buffer[4];
    // The echoed four bytes prove that the connection is really carried before the stop, and do
    // not merely show a local connect that was accepted.
    ASSERT_EQ(::recv(carried.get(), buffer, sizeof buffer, MSG_WAITALL), 4);
    EXPECT_EQ(wait_status(*forward, [](const ForwardStatus& s) { return s.open == 1; }).open, 1u);

    forward = std::unexpected(Error::of(ErrorKind::SessionClosed));  // drops the RunningForward

    EXPECT_EQ(read_all(carried.get()), "");  // the end arrives, nothing more
    carried.reset();
    bool refused = false;
    // The accept task closes the listener on its own time after the drop, so a connect may still
    // succeed briefly.
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = !connect_local(port);
        if (!refused) std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(refused);
}

TEST_F(ForwardTest, RestartOnTheSamePortTakesItBack) {
    EchoServer echo;
    auto first = start(echo.port());
    ASSERT_TRUE(first.has_value()) << error_message(first.error());
    const auto port = first->local_port;
    // Leaves a finished connection behind on the port, so the restart is tried under the
    // conditions of real use.
    EXPECT_TRUE(round_trip(port, "one") == "one" + std::string(echo_trailer));
    // Replacing the value drops the RunningForward and signals its stop. The next start may come
    // before the old listener is gone, which the retries in forward_listen have to bridge.
    first = std::unexpected(Error::of(ErrorKind::SessionClosed));
    auto second = start(echo.port(), port);
    ASSERT_TRUE(second.has_value()) << error_message(second.error());
    EXPECT_EQ(second->local_port, port);
    EXPECT_TRUE(round_trip(port, "two") == "two" + std::string(echo_trailer));
}

TEST_F(ForwardTest, RefusedDestinationIsRecordedUntilAConnectionOpens) {
    const auto target = closed_port();
    auto forward = start(target);
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());

    // The local program sees its connection end without a byte.
    EXPECT_EQ(round_trip(forward->local_port, "hello"), "");
    auto status = wait_status(*forward, [](const ForwardStatus& s) { return s.failure.has_value(); });
    ASSERT_TRUE(status.failure);
    EXPECT_EQ(failure_code_name(status.failure->code), "refused");
    EXPECT_EQ(status.failure->detail, std::nullopt);
    EXPECT_GT(status.failure->at, 0);
    EXPECT_EQ(status.open, 0u);
    // The total counts only connections whose channel opened, so a refused one leaves it at 0.
    EXPECT_EQ(status.total, 0u);

    // Once something listens there, the next connection clears the failure.
    EchoServer echo(target);
    EXPECT_TRUE(round_trip(forward->local_port, "again") == "again" + std::string(echo_trailer));
    status = forward_status_snapshot(*forward);
    EXPECT_EQ(status.total, 1u);
    EXPECT_FALSE(status.failure);
}

TEST_F(ForwardTest, ConnectionsAfterTheSessionEndedRecordClosed) {
    EchoServer echo;
    // Two forwards over one connection, so that each way of losing the session is recorded in a
    // status of its own.
    auto without_slot = start(echo.port());
    auto dropped = start(echo.port());
    ASSERT_TRUE(without_slot.has_value() && dropped.has_value());
    EXPECT_TRUE(round_trip(dropped->local_port, "x") == "x" + std::string(echo_trailer));

    // The connection is gone but still handed out: the channel cannot open.
    connection->disconnect();
    EXPECT_EQ(round_trip(dropped->local_port, "y"), "");
    // The session no longer hands out a connection at all.
    connected = false;
    EXPECT_EQ(round_trip(without_slot->local_port, "z"), "");

    for (auto* forward : {&*dropped, &*without_slot}) {
        // The failed connection's count drops just after its failure is recorded.
        auto status = wait_status(
            *forward, [](const ForwardStatus& s) { return s.failure.has_value() && s.open == 0; });
        ASSERT_TRUE(status.failure);
        EXPECT_EQ(failure_code_name(status.failure->code), "closed");
        EXPECT_EQ(status.open, 0u);
    }
}

TEST_F(ForwardTest, ListensOnBothLoopbackAddressesOnOnePort) {
    UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    // Binding ::1 with port 0 succeeds only where the IPv6 loopback exists, which a successful
    // socket call alone would not show.
    const bool has_v6 = probe && ::bind(probe.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    probe.reset();
    if (!has_v6) GTEST_SKIP() << "no IPv6 loopback here";

    EchoServer echo;
    auto forward = start(echo.port());
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());
    const UniqueFd six(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = six.get();
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    // The forward reports a single port, and it must answer under that number on ::1 too.
    address.sin6_port = htons(forward->local_port);
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    write_all(fd, "six");
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), "six" + std::string(echo_trailer));
}

TEST_F(ForwardTest, DestinationThatNeverAnswersTimesOut) {
    // A listener whose accept queue is full drops further handshakes, so the
    // server's connect to it hangs past the open time limit.
    UniqueFd stuck(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(stuck.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stuck.get(), 0), 0);
    const auto port = port_of(stuck.get());
    // Keeps the filling sockets open for the whole test; closing them could make room in the
    // accept queue.
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so connect returns at once even for the handshakes that never finish. Its
        // result is ignored for that reason.
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in to = address;
        to.sin_port = htons(port);
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(std::move(fd));
    }
    std::this_thread::sleep_for(200ms);

    auto forward = start(port);
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());
    UniqueFd client = connect_local(forward->local_port);
    ASSERT_GE(client.get(), 0);
    // A loop of its own, because wait_status gives up after about 5 s, and 100 times 250 ms leaves
    // room for the open time limit.
    auto status = forward_status_snapshot(*forward);
    for (int i = 0; i < 100 && !status.failure; ++i) {  // up to 25 s
        std::this_thread::sleep_for(250ms);
        status = forward_status_snapshot(*forward);
    }
    ASSERT_TRUE(status.failure);
    EXPECT_EQ(failure_code_name(status.failure->code), "timeout");
    EXPECT_EQ(status.total, 0u);
    EXPECT_EQ(read_all(client.get()), "");
    client.reset();
    fillers.clear();
    stuck.reset();
}

// The same fixture against a server that lets the user log in but refuses every TCP forward.
class ForwardProhibitedTest : public ForwardTest {
  protected:
    SshdOptions sshd_options() const override {
        SshdOptions options;
        options.settings.push_back("AllowTcpForwarding no");
        return options;
    }
};

TEST_F(ForwardProhibitedTest, ServerThatForbidsForwardingIsProhibited) {
    EchoServer echo;
    auto forward = start(echo.port());
    // Starting succeeds even here, since listening is local; the server's refusal shows only when
    // a connection asks for a channel.
    ASSERT_TRUE(forward.has_value()) << error_message(forward.error());
    EXPECT_EQ(round_trip(forward->local_port, "x"), "");
    auto status = wait_status(*forward, [](const ForwardStatus& s) { return s.failure.has_value(); });
    ASSERT_TRUE(status.failure);
    EXPECT_EQ(failure_code_name(status.failure->code), "prohibited");
    EXPECT_EQ(status.total, 0u);
}

}  // namespace
}  // namespace kelvo::ssh::forward
