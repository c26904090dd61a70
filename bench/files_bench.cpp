// Remote file browsing against OpenSSH's sftp on the harness server, one run:
// listing a folder of 10,000 files (our listing plus its JSON), reading a
// 16 MiB text file as the editor does (cap raised to fit, UTF-8 and line-end
// pass included), and fetching it into /dev/shm. sftp's time per operation is
// (a batch of K repeats - a batch of `pwd` alone) / K, leaving out its login.
// Rounds are interleaved; each figure is the median of 5. Prints the ratio
// sftp / ours (goal: at least 1.0 each).

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "app/payload/file_payloads.h"
#include "bench/figures.h"
#include "bench/ssh_bench.h"
#include "core/sftp/remote_files.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_fetch.h"

namespace {

using namespace kelvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int rounds = bench::sized(5, 1);
const int list_files = bench::sized(10'000, 200);
const std::size_t text_bytes = bench::sized<std::size_t>(16u * 1024 * 1024, 256 * 1024);

double seconds_of(const std::function<bool()>& work) {
    const auto start = Clock::now();
    if (!work()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `sftp -b` with the batch lines; its wall time, or a negative one.
double sftp_batch(const kelvo::testing::SshdHarness& sshd, const fs::path& batch_file,
                  const std::vector<std::string>& lines) {
    {
        std::ofstream batch(batch_file);
        for (const auto& line : lines) batch << line << '\n';
    }
    const std::string key = sshd.client_key_path().string();
    const std::string port = std::to_string(sshd.port());
    const std::string cipher_text(bench::cipher);
    const std::string login = sshd.key_user() + "@127.0.0.1";
    const auto start = Clock::now();
    if (!bench::run_peer(
            {"sftp", "-q", "-b", batch_file.string(), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-c", cipher_text, "-i", key, "-P", port, login},
            true))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// sftp's time for one `line`, its login and start-up taken out.
double sftp_per_op(const kelvo::testing::SshdHarness& sshd, const fs::path& batch_file,
                   const std::string& line, int k) {
    const double alone = sftp_batch(sshd, batch_file, {"pwd"});
    const double many =
        sftp_batch(sshd, batch_file, std::vector<std::string>(static_cast<std::size_t>(k), line));
    if (alone < 0 || many < 0) return -1;
    return std::max(1e-6, (many - alone) / k);
}

}  // namespace

int main() {
    int status = 0;
    auto sshd = bench::bench_sshd("files", status);
    if (!sshd) return status;
    auto login = bench::bench_login(*sshd);
    if (!login.connection) {
        fmt::print("files: {}\n", login.error);
        return 1;
    }
    auto channel = sftp::sftp_open(*login.connection);
    if (!channel) {
        fmt::print("files: the SFTP channel did not open: {}\n", error_message(channel.error()));
        return 1;
    }
    sftp::SftpChannel& sftp_channel = **channel;

    kelvo::testing::TempDir remote{"kelvo-bench-files"};
    const fs::path folder = remote / "many";
    fs::create_directories(folder);
    for (int i = 0; i < list_files; ++i) std::ofstream(folder / fmt::format("file-{:05}.txt", i)) << i;
    const fs::path text = remote / "big.txt";
    {
        std::ofstream out(text, std::ios::binary);
        std::string line = "the quick brown fox jumps over the lazy dog 0123456789\r\n";
        for (std::size_t written = 0; written < text_bytes; written += line.size()) out << line;
    }
    const auto size = fs::file_size(text);
    if (const passwd* user = ::getpwnam(sshd->key_user().c_str())) {
        ::chown(remote.path().c_str(), user->pw_uid, user->pw_gid);
        for (const auto& entry : fs::recursive_directory_iterator(remote.path()))
            ::chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
    }
    fs::permissions(remote.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    kelvo::testing::TempDir batches{"kelvo-bench-batch"};
    const fs::path batch_file = batches / "batch";
    const fs::path ours_copy = fmt::format("/dev/shm/kelvo-bench-ours-{}", ::getpid());
    const fs::path peer_copy = fmt::format("/dev/shm/kelvo-bench-sftp-{}", ::getpid());

    std::vector<double> list_ours, list_peer, read_ours, read_peer, fetch_ours, fetch_peer;
    std::size_t rows = 0;
    // Rounds alternate which side goes first, so that neither always finds
    // the machine as the other left it.
    for (int round = 0; round < rounds; ++round) {
        const auto ours_once = [&] {
            list_ours.push_back(seconds_of([&] {
                auto listed = sftp::sftp_list(sftp_channel, folder.string());
                if (!listed) return false;
                rows = listed->size();
                return !app::payload::file_entries_to_json(*listed).empty();
            }));
            read_ours.push_back(seconds_of([&] {
                auto read = sftp::sftp_read_text(sftp_channel, text.string(), size);
                return read && read->crlf;
            }));
            fetch_ours.push_back(seconds_of([&] {
                sftp::TransferCounter counter;
                sftp::CopyContext context{.counter = &counter};
                return sftp::sftp_fetch_file(sftp_channel, text.string(), ours_copy, context).has_value() &&
                       counter.done() == size;
            }));
        };
        const auto peer_once = [&] {
            list_peer.push_back(sftp_per_op(*sshd, batch_file, "ls -l " + folder.string(), 3));
            read_peer.push_back(
                sftp_per_op(*sshd, batch_file, "get " + text.string() + " " + peer_copy.string(), 5));
            // sftp's get is both its read and its fetch.
            fetch_peer.push_back(read_peer.back());
        };
        if (round % 2 == 0) {
            ours_once();
            peer_once();
        } else {
            peer_once();
            ours_once();
        }
    }
    std::error_code ignored;
    fs::remove(ours_copy, ignored);
    fs::remove(peer_copy, ignored);

    bool failed = false;
    auto report = [&](const std::string& what, const std::vector<double>& ours,
                      const std::vector<double>& peer) {
        if (std::any_of(ours.begin(), ours.end(), [](double s) { return s < 0; }) ||
            std::any_of(peer.begin(), peer.end(), [](double s) { return s < 0; })) {
            fmt::print("files {}: a run failed\n", what);
            failed = true;
            return;
        }
        const double o = bench::median(ours), p = bench::median(peer);
        fmt::print(
            "files {}: median of {} alternated rounds, ours {:.4f} s ({}), sftp {:.4f} s ({}), ratio "
            "sftp/ours "
            "{:.2f} (goal >= 1.0)\n",
            what, ours.size(), o, bench::listed(ours, 4), p, bench::listed(peer, 4), p / o);
    };
    fmt::print("files: {} rows listed, {} bytes of text\n", rows, size);
    const std::string mib = fmt::format("{:g} MiB", static_cast<double>(text_bytes) / (1 << 20));
    report(fmt::format("list {}", list_files), list_ours, list_peer);
    report("read text " + mib, read_ours, read_peer);
    report("fetch " + mib, fetch_ours, fetch_peer);
    return failed ? 1 : 0;
}
