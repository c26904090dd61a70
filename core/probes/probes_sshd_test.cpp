// The probe scripts and the host-load pool against a real OpenSSH server on
// this machine (Debian).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/files/unique_fd.h"
#include "core/known_hosts/known_hosts.h"
#include "core/probes/host_load.h"
#include "core/probes/session_probes.h"
#include "core/probes/settings_hash.h"
#include "core/sftp/sftp_channel.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"

namespace kelvo::probes {
namespace {

using kelvo::testing::SshdOptions;
using kelvo::testing::SshdTest;
using kelvo::testing::SshKeyType;
using kelvo::testing::TempDir;
using ssh::testing::read_text_file;
using ssh::testing::Recorder;
using namespace std::chrono_literals;

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
std::size_t count_of(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Joins the running sshd with a known hosts store. A test that samples through the pool calls
// login() first when it needs the host key trusted, because the pool itself asks nobody.
class ProbeTest : public SshdTest, protected ssh::testing::KnownHostsFile {
  protected:
    ssh::ConnectKey client_key(SshKeyType type = SshKeyType::Ed25519) {
        return {model::Uuid{}, "k", read_text_file(sshd().client_key_path(type)), std::nullopt};
    }
    ssh::StatsTarget target(SshKeyType type = SshKeyType::Ed25519) {
        return {"127.0.0.1", sshd().port(), {sshd().key_user(), std::nullopt, client_key(type)}};
    }
    // A logged-in connection of the key user; its host key becomes trusted.
    std::shared_ptr<ssh::Connection> login() {
        // Accepts whatever is asked, so the first contact with this server's unknown host key goes
        // through.
        auto [recorder, context] =
            Recorder::make([](const ssh::Prompt&) -> ssh::PromptReply { return ssh::PromptAccept{}; });
        auto connection = ssh::ssh_connect("127.0.0.1", sshd().port(), store, context);
        EXPECT_TRUE(connection.has_value()) << error_message(connection.error());
        // EXPECT_TRUE only records the failure and carries on, so the dereference below needs this
        // check of its own.
        if (!connection) return nullptr;
        auto user = ssh::ssh_authenticate(**connection, target().credentials, context);
        EXPECT_TRUE(user.has_value()) << error_message(user.error());
        return user ? *connection : nullptr;
    }
};

TEST_F(ProbeTest, LoadShellAndSystemOfThisMachine) {
    auto connection = login();
    ASSERT_TRUE(connection);

    auto stats = probe_stats(*connection);
    ASSERT_TRUE(stats) << error_message(stats.error());
    // ASSERT rather than EXPECT, here and for memory and disk: it leaves the test before an empty
    // optional is dereferenced.
    ASSERT_TRUE(stats->cpu_percent);
    EXPECT_GE(*stats->cpu_percent, 0.0);
    EXPECT_LE(*stats->cpu_percent, 100.0);
    EXPECT_EQ(stats->cores, std::thread::hardware_concurrency());
    ASSERT_TRUE(stats->mem_total && stats->mem_available);
    EXPECT_GT(*stats->mem_total, 0u);
    EXPECT_LE(*stats->mem_available, *stats->mem_total);
    ASSERT_TRUE(stats->disk_total && stats->disk_free);
    EXPECT_GT(*stats->disk_total, 0u);
    EXPECT_LE(*stats->disk_free, *stats->disk_total);
    EXPECT_TRUE(stats->uptime_secs);
    EXPECT_TRUE(stats->load1);

    auto shell = probe_shell(*connection);
    ASSERT_TRUE(shell) << error_message(shell.error());
    // Holds only while the login shell of the key user is bash; the test does not set it.
    EXPECT_EQ(*shell, "bash");

    auto os = probe_os(*connection);
    ASSERT_TRUE(os) << error_message(os.error());
    ASSERT_TRUE(*os);
    EXPECT_EQ((*os)->id, "debian");
    EXPECT_EQ((*os)->family, std::nullopt);
    EXPECT_TRUE((*os)->name.starts_with("Debian GNU/Linux")) << (*os)->name;
}

TEST_F(ProbeTest, WorkingDirectoryFollowsTheTerminalShell) {
    auto connection = login();
    ASSERT_TRUE(connection);
    // Without a terminal on the connection there is nothing to find.
    auto none = probe_cwd(*connection);
    ASSERT_TRUE(none) << error_message(none.error());
    EXPECT_EQ(*none, std::nullopt);

    // A terminal shell opened by hand on the connection's own thread.
    ssh_channel terminal = nullptr;
    // The libssh calls go through run() so that they happen on the thread that owns the session.
    // The lambda fills the outer handle by reference, which the cleanup at the end needs again.
    auto opened = connection->run<void>([&](ssh_session session) -> Result<void> {
        terminal = ssh_channel_new(session);
        if (!terminal || ssh_channel_open_session(terminal) != SSH_OK ||
            ssh_channel_request_pty_size(terminal, "xterm-256color", 80, 24) != SSH_OK ||
            ssh_channel_request_shell(terminal) != SSH_OK)
            return std::unexpected(Error::ssh(ssh_get_error(session)));
        const char line[] = "cd /tmp\n";
        // The size of the array counts its closing NUL; one less sends just the command and its
        // line feed.
        ssh_channel_write(terminal, line, sizeof line - 1);
        return {};
    });
    ASSERT_TRUE(opened) << error_message(opened.error());
    std::optional<std::string> found;
    // The shell starts and changes directory in its own time, so early probes may find nothing or
    // the starting directory. An empty optional also differs from "/tmp" and keeps the loop going,
    // for up to 50 waits of 100 ms.
    for (int i = 0; i < 50 && found != "/tmp"; ++i) {
        std::this_thread::sleep_for(100ms);
        auto cwd = probe_cwd(*connection);
        ASSERT_TRUE(cwd) << error_message(cwd.error());
        found = *cwd;
    }
    EXPECT_EQ(found, "/tmp");
    (void)connection->run<void>([&](ssh_session) -> Result<void> {
        // Freed on the connection's thread like it was opened, while the session it belongs to is
        // still alive.
        ssh_channel_free(terminal);
        return {};
    });
}

class ProbeSessionLimitTest : public ProbeTest {
  protected:
    // A low limit makes a leaked channel show quickly: three of them would use up the connection's
    // slots.
    SshdOptions sshd_options() const override { return {.settings = {"MaxSessions 3"}}; }
};

// Twenty runs go over one connection that allows three sessions. Each must end as a Timeout, which
// means its channel did open; were the channels left behind, later runs would be refused with an
// Ssh error instead, however long the retries last.
TEST_F(ProbeSessionLimitTest, ARunPastItsLimitClosesItsChannel) {
    auto connection = login();
    ASSERT_TRUE(connection);
    // A script that would run for ever; once its channel is closed its next
    // write fails and it ends, freeing the server's session slot.
    const std::string forever = "while :; do echo tick; sleep 0.05; done";
    for (int i = 0; i < 20; ++i) {
        // On a busy machine the server may take a while to free the slots of
        // the runs just closed, and refuses the channel meanwhile; a channel
        // left open would hold its slot for good.
        auto run = ssh::ssh_exec(*connection, forever, ssh::Clock::now() + 150ms);
        // Only an Ssh error, the refused channel, is tried again, for up to 100 waits of 100 ms. A
        // Timeout is the wanted outcome and ends the loop at once.
        for (int wait = 0; wait < 100 && !run && run.error().kind() == ErrorKind::Ssh; ++wait) {
            std::this_thread::sleep_for(100ms);
            run = ssh::ssh_exec(*connection, forever, ssh::Clock::now() + 150ms);
        }
        ASSERT_FALSE(run) << i;
        ASSERT_EQ(run.error().kind(), ErrorKind::Timeout) << error_message(run.error());
    }
    // Gives the server time to end the last script. The SFTP channel stays open while the shell
    // probe runs, so two slots must be free together.
    std::this_thread::sleep_for(300ms);
    auto sftp = sftp::sftp_open(*connection);
    ASSERT_TRUE(sftp) << error_message(sftp.error());
    auto after = probe_shell(*connection);
    ASSERT_TRUE(after) << error_message(after.error());
    EXPECT_EQ(*after, "bash");
}

class HostLoadTest : public ProbeTest {
  protected:
    // A clock the test moves on.
    std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);
    // Short sweeps keep the tests quick. The clock is real time plus an offset, so a test can jump
    // minutes ahead without waiting. The lambda holds its own shared_ptr to the offset, which
    // therefore lives as long as any copy of the clock, and the value is atomic because other
    // threads may read it.
    HostLoadOptions options() {
        HostLoadOptions o;
        o.sweep_interval = 50ms;
        o.now = [offset = offset_ms] {
            return ssh::Clock::now() + std::chrono::milliseconds(offset->load());
        };
        return o;
    }
    // Counts key logins over the server's whole log, so a test compares against a count taken
    // earlier instead of expecting a fixed number.
    std::size_t accepted() { return count_of(sshd().read_log(), "Accepted publickey"); }
    std::shared_ptr<ssh::StatsPool> pool = std::make_shared<ssh::StatsPool>();
};

// Follows one pool entry through its life by counting logins: two samples share the first (before
// + 1), another key forces the second, a dropped connection the third, and a sweep of the idle
// entry the fourth.
TEST_F(HostLoadTest, ReusesReconnectsOnChangeAndClosesIdleConnections) {
    ASSERT_TRUE(login());
    // The log line of this first login must be there before the count is taken, or it would later
    // pass for a login of the pool.
    ASSERT_TRUE(sshd().wait_for_log("Accepted publickey"));
    const std::size_t before = accepted();

    auto first = host_load_sample(pool, "h1", target(), store, options());
    ASSERT_TRUE(first) << error_message(first.error());
    EXPECT_TRUE(first->cores);
    auto second = host_load_sample(pool, "h1", target(), store, options());
    ASSERT_TRUE(second) << error_message(second.error());
    EXPECT_EQ(accepted(), before + 1);
    // A reference of the test's own, so that the old connection can still be watched after the
    // pool has replaced it.
    std::shared_ptr<ssh::Connection> pooled;
    {
        // The sweeper thread uses the same entries, hence the mutex. The block gives it back
        // before the next sample is taken.
        std::lock_guard lock(pool->mutex);
        ASSERT_EQ(pool->entries.size(), 1u);
        pooled = pool->entries.at("h1").connection;
        EXPECT_TRUE(pool->sweeper_running);
    }

    // Another key is another setting: a fresh login, and the old one goes.
    auto changed = host_load_sample(pool, "h1", target(SshKeyType::Rsa), store, options());
    ASSERT_TRUE(changed) << error_message(changed.error());
    EXPECT_EQ(accepted(), before + 2);
    {
        std::lock_guard lock(pool->mutex);
        ASSERT_EQ(pool->entries.size(), 1u);
        EXPECT_EQ(pool->entries.at("h1").settings_hash, connection_settings_hash(target(SshKeyType::Rsa)));
        EXPECT_NE(pool->entries.at("h1").connection, pooled);
    }
    // The replaced connection need not be closed by the time the sample returns, so it gets up to
    // 2 s (100 waits of 20 ms).
    for (int i = 0; i < 100 && !pooled->closed(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(pooled->closed());
    pooled.reset();

    // A pooled connection the server dropped is passed over.
    {
        std::lock_guard lock(pool->mutex);
        pooled = pool->entries.at("h1").connection;
    }
    // The entry stays in the pool with an unchanged settings hash, so the extra login below can
    // only come from noticing that the connection is closed.
    pooled->drop();
    for (int i = 0; i < 100 && !pooled->closed(); ++i) std::this_thread::sleep_for(20ms);
    auto again = host_load_sample(pool, "h1", target(SshKeyType::Rsa), store, options());
    ASSERT_TRUE(again) << error_message(again.error());
    EXPECT_EQ(accepted(), before + 3);
    pooled.reset();

    // 150 s without a poll: the sweeper closes the connection and stops.
    offset_ms->store(150'000);
    bool swept = false;
    for (int i = 0; i < 100 && !swept; ++i) {
        std::this_thread::sleep_for(20ms);
        // Taken after the sleep and released at the end of each turn, so the sweeper can get the
        // mutex in between. The entry and the running flag are read together under it.
        std::lock_guard lock(pool->mutex);
        swept = pool->entries.empty() && !pool->sweeper_running;
    }
    EXPECT_TRUE(swept);
    // The pool is usable again after its sweeper has stopped: a new sample logs in afresh and
    // starts another sweeper.
    auto after_sweep = host_load_sample(pool, "h1", target(), store, options());
    ASSERT_TRUE(after_sweep) << error_message(after_sweep.error());
    EXPECT_EQ(accepted(), before + 4);
    std::lock_guard lock(pool->mutex);
    EXPECT_TRUE(pool->sweeper_running);
}

// Leaves out login(), so the store knows no host key. The refusal must neither record the key nor
// leave an entry or a running sweeper behind.
TEST_F(HostLoadTest, AnUntrustedHostKeyIsRefusedWithoutAPrompt) {
    auto refused = host_load_sample(pool, "h1", target(), store, options());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::HostKeyRejected);
    EXPECT_TRUE(shared->store.hosts.empty());
    std::lock_guard lock(pool->mutex);
    EXPECT_TRUE(pool->entries.empty());
    EXPECT_FALSE(pool->sweeper_running);
}

// A server that takes the connection and never says a word.
TEST(HostLoadSilentServer, AFreshConnectionPastItsLimitIsATimeout) {
    // Nothing here ever calls accept: the kernel completes the TCP connection from the listen
    // backlog, so the client is connected but waits in vain for the SSH greeting.
    files::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(listener.get(), 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname below reads it back,
    // in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    TempDir dir{"kelvo-probes"};
    auto shared = std::make_shared<known_hosts::SharedKnownHosts>();
    shared->store.path = dir / "known_hosts.json";
    ssh::SharedKnownHostsStore store(shared);
    auto pool = std::make_shared<ssh::StatsPool>();
    HostLoadOptions options;
    // Well short of the default wait for a person, yet long enough for a loopback connect, so what
    // runs out is the wait for the greeting.
    options.connect_limit = 700ms;
    ssh::StatsTarget target{"127.0.0.1", ntohs(address.sin_port), {"nobody", "pw", std::nullopt}};
    auto sampled = host_load_sample(pool, "h1", target, store, options);
    // Closed only after the sample: without a listener the connect would be refused at once, not
    // time out.
    listener.reset();
    ASSERT_FALSE(sampled);
    EXPECT_EQ(sampled.error().kind(), ErrorKind::Timeout);
    std::lock_guard lock(pool->mutex);
    EXPECT_TRUE(pool->entries.empty());
}

// Two threads find the pool empty and sample the same host. Both must get a result, and one entry
// may remain. Logins are not counted, since each thread may have made its own.
TEST_F(HostLoadTest, TwoFirstCallsAtOnceLeaveOneConnection) {
    ASSERT_TRUE(login());
    // Both start as failures, so a thread that stored nothing would fail the test. Each thread
    // writes only its own result, and they are read after the joins.
    Result<HostStats> a = std::unexpected(Error::of(ErrorKind::Cancelled));
    Result<HostStats> b = a;
    std::thread one([&] { a = host_load_sample(pool, "h1", target(), store, options()); });
    std::thread two([&] { b = host_load_sample(pool, "h1", target(), store, options()); });
    one.join();
    two.join();
    EXPECT_TRUE(a) << error_message(a.error());
    EXPECT_TRUE(b) << error_message(b.error());
    std::lock_guard lock(pool->mutex);
    EXPECT_EQ(pool->entries.size(), 1u);
}

}  // namespace
}  // namespace kelvo::probes
