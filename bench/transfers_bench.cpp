// Transfers against OpenSSH's clients on the harness server, one run, data
// on /dev/shm on both sides, every result checked byte for byte:
//  - one big file down and up through the transfer commands on a live
//    session, against `sftp` get and put; our exec channel's `cat` rate is
//    printed as the raw limit;
//  - many small files in many folders as one archive up and down, against
//    `sftp -r` and against `tar c | ssh host tar x` and back.
// The peers' times include their connect, so `ssh host true` is printed too.
// Each line: times, ratio peer/ours (goal >= 1.0 for the big file, >= 15 vs
// sftp -r and >= 0.8 vs tar over ssh for the tree as one archive, >= 2.0 vs
// sftp -r for the tree down file by file over plain SFTP), CPU seconds, peak RSS
// and our progress report count.
//   KELVO_BENCH_BIG_MIB (default 1024), KELVO_BENCH_FILES (default 20000)

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include <asio.hpp>

#include "app/files/transfer_commands.h"
#include "app/runtime/task_runtime.h"
#include "app/state/app_state.h"
#include "app/state/session_registry.h"
#include "bench/figures.h"
#include "bench/ssh_bench.h"
#include "core/ssh/exec.h"
#include "core/text/env.h"
#include "tests/key_user_files.h"

namespace {

using namespace kelvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The server fixture is started with this cipher and every ssh and sftp command line names it with
// -c.
constexpr std::string_view bench_cipher = "aes128-gcm@openssh.com";

// The text goes through strtoull in base 10, so "12x" gives 12 and text without leading digits
// gives 0 rather than the fallback.
std::size_t env_number(const char* name, std::size_t fallback) {
    const auto text = kelvo::text::env_text(name, kelvo::text::EmptyVariable::Unset);
    return text ? static_cast<std::size_t>(std::strtoull(text->c_str(), nullptr, 10)) : fallback;
}

struct Run {
    // Negative means the run failed; print, same and same_tree all test the sign.
    double seconds = -1;
    double cpu = 0;
    // ru_maxrss is in KiB on Linux; print divides by 1024 for MiB.
    long peak_kib = 0;
    // Filled in by ours alone; a peer run leaves it 0.
    std::size_t reports = 0;
};

// A peer command line through sh, its time and its children's CPU.
Run peer(const std::string& command) {
    // The children's usage adds up over every child waited for so far, the cmp and diff checks
    // included, so a run's CPU is the difference of two readings.
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto start = Clock::now();
    if (!bench::run_peer({"/bin/sh", "-c", command}, false)) return {};
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    run.cpu = bench::cpu_seconds(after) - bench::cpu_seconds(before);
    // A high-water mark over the largest child waited for so far, not a sum, so it is taken as it
    // is and not subtracted like the CPU time.
    run.peak_kib = after.ru_maxrss;
    return run;
}

// Counts the text messages of a transfer and drops their content. The count is atomic because the
// main thread reads it while the messages come from work on the runtime.
class Reports : public app::shell::ChannelSink {
  public:
    std::atomic<std::size_t> count{0};
    void channel_send(std::uint32_t, std::string) override { ++count; }
    void channel_send_bytes(std::uint32_t, std::span<const std::uint8_t>) override {}
};

// Runs one transfer coroutine on the runtime and blocks the caller until it completes. The lambdas
// in main capture by reference, which holds only because of this wait.
template <class Body>
Run ours(app::runtime::TaskRuntime& runtime, Body body) {
    auto reports = std::make_shared<Reports>();
    const double cpu_before = bench::own_cpu_seconds();
    const auto start = Clock::now();
    // Shared with the completion handler, so the promise outlives this function even if get()
    // returns while set_value is still finishing on the runtime's thread.
    auto promise = std::make_shared<std::promise<bool>>();
    auto done = promise->get_future();
    asio::co_spawn(runtime.io(), body(app::shell::Channel(reports, 1)),
                   [promise](std::exception_ptr failed, Result<app::payload::JsonText> result) {
                       // After an exception the result is only a default value, so its error is
                       // not read; the exception just makes the run count as failed.
                       if (!failed && !result)
                           fmt::print("transfers: ours failed: {}\n", error_message(result.error()));
                       // Set on success, error and exception alike, otherwise done.get() would
                       // wait forever.
                       promise->set_value(!failed && result.has_value());
                   });
    if (!done.get()) return {};
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = bench::own_cpu_seconds() - cpu_before;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    // The peak over the whole life of this process, so it covers the data set-up and earlier runs
    // as well as this transfer.
    run.peak_kib = self.ru_maxrss;
    run.reports = reports->count.load();
    return run;
}

// cmp exits with 0 only for equal files, and peer leaves seconds at -1 when the command fails, so
// the sign is the answer. A missing file counts as different. The paths stand in single quotes and
// must not contain one.
bool same(const fs::path& a, const fs::path& b) {
    return peer("cmp -s '" + a.string() + "' '" + b.string() + "'").seconds >= 0;
}
// Works like same: diff also fails on a name found in one tree only. It compares names and
// contents, not modes or owners.
bool same_tree(const fs::path& a, const fs::path& b) {
    return peer("diff -r -q '" + a.string() + "' '" + b.string() + "'").seconds >= 0;
}

// The ratio is the peer's time over ours, so above 1 we are faster: ours 2 s and peer 3 s print
// 1.50. The goal and the byte check are only printed; neither changes the exit status.
void print(const char* what, const char* peer_name, const Run& o, const Run& p, double goal, bool checked) {
    // Keeps the -1 of a failed run out of the ratio.
    if (o.seconds < 0 || p.seconds < 0) {
        fmt::print("transfers {}: a run failed (ours {:.3f} s, {} {:.3f} s)\n", what, o.seconds, peer_name,
                   p.seconds);
        return;
    }
    fmt::print(
        "transfers {}: ours {:.3f} s, {} {:.3f} s, ratio {}/ours {:.2f} (goal >= {}), CPU ours {:.2f} s "
        "{} {:.2f} s, peak RSS ours {} MiB {} {} MiB, reports {}, {}\n",
        what, o.seconds, peer_name, p.seconds, peer_name, p.seconds / o.seconds, goal, o.cpu, peer_name,
        p.cpu, o.peak_kib / 1024, peer_name, p.peak_kib / 1024, o.reports,
        checked ? "bytes equal" : "BYTES DIFFER");
}

}  // namespace

// Prepares the data, registers one live connection as a session and then runs pairs of transfers
// over the same few paths. Each result is checked and removed before the next run writes to its
// path, so keep that order when adding a step. The early returns come before the scratch folder
// exists, so they leave nothing behind in /dev/shm.
int main() {
    int status = 0;
    auto sshd = bench::bench_sshd("transfers", status, bench_cipher);
    if (!sshd) return status;
    auto login = bench::bench_login(*sshd);
    if (!login.connection) {
        fmt::print("transfers: {}\n", login.error);
        return 1;
    }
    const std::size_t big_mib = env_number("KELVO_BENCH_BIG_MIB", bench::sized<std::size_t>(1024, 2));
    const std::size_t small_files = env_number("KELVO_BENCH_FILES", bench::sized<std::size_t>(20000, 400));

    // The process id keeps two runs at the same time apart.
    const fs::path shm = fmt::format("/dev/shm/kelvo-bench-transfers-{}", ::getpid());
    // local holds the originals that every check compares with; remote is the server's side;
    // peer_dir takes results of the OpenSSH tools, so they do not mix with ours.
    const fs::path remote = shm / "remote", local = shm / "local", peer_dir = shm / "peer";
    for (const auto& dir : {remote, local, peer_dir}) fs::create_directories(dir);
    {
        // The enclosing block closes this stream, so the file is fully written before anything
        // reads it.
        std::ofstream big(local / "big", std::ios::binary);
        // A fixed seed gives the same bytes on every run.
        std::mt19937_64 engine(7);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < big_mib; ++i) {
            // The block is 1 MiB, a multiple of 8, so 131072 values fill it exactly and the last
            // copy ends at its end.
            for (std::size_t at = 0; at < block.size(); at += 8) {
                const std::uint64_t value = engine();
                std::memcpy(block.data() + at, &value, 8);
            }
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        const fs::path tree = local / "tree";
        for (std::size_t i = 0; i < small_files; ++i) {
            // File 437, for example, becomes d037/f00437, filled with 'v' (437 % 26 is 21).
            const fs::path folder = tree / fmt::format("d{:03}", i % 200);
            // The first 200 indexes meet each folder once, so it exists before later files go into
            // it.
            if (i < 200) fs::create_directories(folder);
            std::string data(4096, static_cast<char>('a' + i % 26));
            // The index at the front makes each file's content its own; with the fill letter
            // alone, files 0 and 26 would be equal and a mix-up would pass the check.
            std::memcpy(data.data(), &i, sizeof i);
            std::ofstream(folder / fmt::format("f{:05}", i), std::ios::binary) << data;
        }
    }
    // Set explicitly because create_directories is subject to the umask, and the login user has to
    // get into this folder.
    fs::permissions(shm, fs::perms::all);
    kelvo::testing::give_to_key_user(remote, 0755);
    // Written from both ends: by local sftp and tar as this process's user, and by the server's
    // side as the login user.
    kelvo::testing::give_to_key_user(peer_dir, 0777);

    app::runtime::TaskRuntime runtime{4, 4};
    kelvo::testing::TempDir data{"kelvo-bench-transfers-data"};
    app::state::AppState state(data / "data");
    auto shared = std::make_shared<ssh::SessionShared>();
    // The transfer commands find their connection through a session id, so the finished login is
    // registered as a session. All our transfers share it and their times contain no connect.
    shared->connection = login.connection;
    const std::uint64_t id = state.session_add(
        std::make_shared<app::state::SessionHandle>(app::state::SessionHandle{nullptr, shared}));
    // Incremented before each command, so every transfer has its own id, starting at 1.
    std::uint64_t transfer = 0;

    const std::string key = sshd->client_key_path().string();
    const std::string options = fmt::format(
        "-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -c {} -i '{}'",
        bench_cipher, key);
    const std::string host = sshd->key_user() + "@127.0.0.1";
    const std::string ssh = fmt::format("ssh -q {} -p {} {}", options, sshd->port(), host);
    const std::string sftp = fmt::format("sftp -q {} -P {} {}", options, sshd->port(), host);
    // Inserts -b after the five characters of "sftp ", since options must come before the host. In
    // batch mode sftp stops with a failing status when a command fails. The batch file is
    // overwritten on each call, so run the returned command before asking for another.
    auto batch = [&](const std::string& line) {
        const fs::path file = data / "batch";
        std::ofstream(file) << line << '\n';
        return sftp.substr(0, 5) + "-b '" + file.string() + "' " + sftp.substr(5);
    };

    const Run connect = peer(ssh + " true");
    fmt::print(
        "transfers: cipher {}, {} MiB file, {} files of 4 KiB in 200 folders; `ssh host true` {:.3f} s\n",
        bench_cipher, big_mib, small_files, connect.seconds);

    // The raw channel: our exec `cat` of the big file, read and dropped.
    std::error_code ec;
    fs::copy_file(local / "big", remote / "big", ec);
    kelvo::testing::give_to_key_user(remote / "big", 0644);
    {
        const auto start = Clock::now();
        std::uint64_t bytes = 0;
        if (auto channel = login.connection->open_session_channel(1 << 20); channel) {
            if ((*channel)->request_exec("cat '" + (remote / "big").string() + "'"))
                for (;;) {
                    auto next = (*channel)->inbox().next();
                    if (!next.message || next.message->kind == ssh::ChannelMessage::Kind::Close) break;
                    // Only Data messages count towards the rate; other kinds are read and skipped.
                    if (next.message->kind == ssh::ChannelMessage::Kind::Data)
                        bytes += next.message->bytes.size();
                }
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        // The size is in binary MiB but the rate in decimal MB: 1073741824 bytes in 2 s print as
        // 1024 MiB and 537 MB/s.
        fmt::print("transfers exec cat: {} MiB in {:.3f} s, {:.0f} MB/s\n", bytes >> 20, s, bytes / s / 1e6);
    }

    // The big file down, then up.
    const fs::path down_dir = shm / "down";
    fs::create_directories(down_dir);
    Run o = ours(runtime, [&](app::shell::Channel progress) {
        return app::files::sftp_download(state, id, (remote / "big").string(), down_dir.string(), true,
                                         ++transfer, progress, false);
    });
    Run p = peer(batch("get '" + (remote / "big").string() + "' '" + (peer_dir / "big").string() + "'"));
    print("file down", "sftp", o, p, 1.0,
          same(down_dir / "big", local / "big") && same(peer_dir / "big", local / "big"));
    // The uploads below write to this path again; a file left here could make a failed upload look
    // right.
    fs::remove(remote / "big");
    fs::remove(peer_dir / "big");
    fs::remove(down_dir / "big");
    o = ours(runtime, [&](app::shell::Channel progress) {
        return app::files::sftp_upload(state, id, (local / "big").string(), remote.string(), true, ++transfer,
                                       progress, false);
    });
    // Checked now, because sftp's put writes to the same path next.
    const bool up_ok = same(remote / "big", local / "big");
    fs::remove(remote / "big");
    p = peer(batch("put '" + (local / "big").string() + "' '" + (remote / "big").string() + "'"));
    print("file up", "sftp", o, p, 1.0, up_ok && same(remote / "big", local / "big"));
    fs::remove(remote / "big");

    // The tree up: ours as one archive, sftp -r, tar over ssh.
    o = ours(runtime, [&](app::shell::Channel progress) {
        return app::files::sftp_upload(state, id, (local / "tree").string(), remote.string(), false,
                                       ++transfer, progress, true);
    });
    bool tree_ok = same_tree(remote / "tree", local / "tree");
    fs::remove_all(remote / "tree");
    p = peer(batch("put -r '" + (local / "tree").string() + "' '" + (peer_dir / "tree").string() + "'"));
    print("tree up", "sftp -r", o, p, 15.0, tree_ok && same_tree(peer_dir / "tree", local / "tree"));
    fs::remove_all(peer_dir / "tree");
    // sh reports the status of the last command of a pipe, here ssh; a failure of the first tar
    // has to show up in the tree comparison.
    Run t = peer(fmt::format("tar -C '{}' -cf - tree | {} \"tar -C '{}' -xf -\"", local.string(), ssh,
                             peer_dir.string()));
    // Ours is still the archive upload above, whose tree was already checked and removed, so only
    // the peer's tree is compared here.
    print("tree up", "tar|ssh", o, t, 0.8, same_tree(peer_dir / "tree", local / "tree"));
    fs::remove_all(peer_dir / "tree");

    // And down.
    fs::copy(local / "tree", remote / "tree", fs::copy_options::recursive);
    // The copy was made by this process, so the login user is given the tree before the server
    // reads it.
    kelvo::testing::give_tree_to_key_user(remote / "tree");
    o = ours(runtime, [&](app::shell::Channel progress) {
        return app::files::sftp_download(state, id, (remote / "tree").string(), down_dir.string(), false,
                                         ++transfer, progress, true);
    });
    tree_ok = same_tree(down_dir / "tree", local / "tree");
    // The plain SFTP run below downloads to the same place and must start without these files.
    fs::remove_all(down_dir / "tree");
    p = peer(batch("get -r '" + (remote / "tree").string() + "' '" + (peer_dir / "tree").string() + "'"));
    print("tree down", "sftp -r", o, p, 15.0, tree_ok && same_tree(peer_dir / "tree", local / "tree"));
    // The same tree file by file over plain SFTP, as a server without a
    // shell gets it.
    const Run plain = ours(runtime, [&](app::shell::Channel progress) {
        // The last argument is false here and true in the archive runs.
        return app::files::sftp_download(state, id, (remote / "tree").string(), down_dir.string(), false,
                                         ++transfer, progress, false);
    });
    // The peer's figures are those of the sftp get -r run above, used a second time.
    print("tree down plain SFTP", "sftp -r", plain, p, 2.0, same_tree(down_dir / "tree", local / "tree"));
    fs::remove_all(peer_dir / "tree");
    t = peer(fmt::format("{} \"tar -C '{}' -cf - tree\" | tar -C '{}' -xf -", ssh, remote.string(),
                         peer_dir.string()));
    print("tree down", "ssh|tar", o, t, 0.8, same_tree(peer_dir / "tree", local / "tree"));

    login.connection->disconnect();
    // With an error code a failed clean-up does not throw after the results are printed.
    fs::remove_all(shm, ec);
    return 0;
}
