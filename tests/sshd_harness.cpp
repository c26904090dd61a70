/*
 * Runs a private OpenSSH server on a loopback port for a test, with two local accounts to log in
 * as. Starting follows a fixed order: check for root, set up the accounts and their password under
 * a machine-wide lock, open the server's folder to them, generate and authorize keys, then write
 * the configuration and launch. The first failing step that returns an error ends the start, and
 * destroying the harness stops a server that is running. The log file links the two sides:
 * launching reads it to learn that the port is open, and tests search it for what the server saw.
 */
#include "tests/sshd_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/files/read_file.h"
#include "core/files/unique_fd.h"

// Handed to the child processes, which thus run with the test's own environment.
extern char** environ;

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Full paths, since posix_spawn does not search PATH, and sshd itself insists on being started by
// an absolute path.
constexpr const char* sshd_program = "/usr/sbin/sshd";
constexpr const char* keygen_program = "/usr/bin/ssh-keygen";
constexpr const char* useradd_program = "/usr/sbin/useradd";
constexpr const char* chpasswd_program = "/usr/sbin/chpasswd";

// Shared by every test process on the machine: the users are created once and
// keep one password, so servers started by parallel tests agree on it. The
// password is random per machine and readable by root only, never built in.
const fs::path users_state_dir = "/var/lib/kelvo-test-users";

// Further attempts are made only when the port was taken by someone else; other failures end the
// start at once. The start timeout counts per attempt.
constexpr int start_attempts = 5;
constexpr auto start_timeout = 10s;
constexpr auto stop_timeout = 5s;
constexpr auto poll_interval = 20ms;

Error io_error(std::string text) {
    return Error::io(std::move(text));
}

// Owns the two posix_spawn objects, which need a matching init and destroy and so must not be
// copied. Callers add their redirections to the public actions before calling spawn(); the child
// applies them in the order they were added.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The test process may block or ignore signals; the child gets defaults.
        sigset_t none;
        // A blocked mask and ignored signals both survive exec. The empty mask unblocks everything
        // and the full set puts the handlers back to default; without that, a child of a test that
        // blocks SIGTERM would not react to stop().
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    Result<pid_t> spawn(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        // These pointers borrow from argv's strings, which outlive the call. The cast only
        // satisfies the C signature, and the closing null marks the end of the list.
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
        // posix_spawn returns the error number itself, so errno is not consulted.
        if (rc != 0)
            return std::unexpected(io_error(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc))));
        return pid;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

struct CommandOutcome {
    int status = -1;     // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a short-lived tool to completion with the given standard input.
Result<CommandOutcome> run_command(const std::vector<std::string>& argv, std::string_view input = {}) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the raw pipe ends out of the child; only the copies made by dup2 below,
    // which lack the flag, stay open there. A child holding its own copy of the input's write end
    // would never see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(Error::io_errno(errno));
    // Wrapped before the second pipe is made, so that a failure there still closes this one.
    files::UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(Error::io_errno(errno));
    files::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 2);
    auto pid = TRY(setup.spawn(argv));
    // The child has its own copies by now. If the parent kept the output's write end, the read
    // loop below would never reach the end.
    in_read.reset();
    out_write.reset();

    // The inputs are a line or two, far below a pipe's buffer: writing all
    // before reading cannot dead-lock.
    std::string_view rest = input;
    while (!rest.empty()) {
        ssize_t n = ::write(in_write.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Marks the end of the input; a tool that reads to the end, as chpasswd does, would otherwise
    // wait forever.
    in_write.reset();

    CommandOutcome outcome;
    char buffer[4096];
    // Drains the output before waiting for the exit: a child that filled the pipe would block in
    // its write and never exit.
    for (;;) {
        ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(Error::io_errno(errno));
    }
    // An exit with 3 gives 3, while death by a signal gives -1, which run_checked also counts as a
    // failure.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// For tools whose only good result is status 0; what they printed becomes part of the error.
Result<void> run_checked(const std::vector<std::string>& argv, std::string_view input = {}) {
    auto outcome = TRY(run_command(argv, input));
    if (outcome.status != 0)
        return std::unexpected(
            io_error(fmt::format("{} failed with status {}: {}", argv[0], outcome.status, outcome.output)));
    return {};
}

Result<std::string> read_text(const fs::path& path) {
    auto text = files::file_read(path);
    if (!text) return std::unexpected(io_error(fmt::format("cannot read {}", path.string())));
    return text;
}

Result<void> write_text(const fs::path& path, std::string_view text, fs::perms perms) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check because buffered text may be written only now, and a full disk
        // would show no earlier.
        out.close();
        if (!out) return std::unexpected(io_error(fmt::format("cannot write {}", path.string())));
    }
    std::error_code ec;
    fs::permissions(path, perms, ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("cannot set permissions of {}: {}", path.string(), ec.message())));
    return {};
}

bool user_exists(std::string_view name) {
    std::string key(name);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown name is not an error for getpwnam_r: it returns 0 and leaves the pointer null, so
    // both are tested. The buffer holds the strings the entry points to. A failed lookup counts as
    // "does not exist".
    return getpwnam_r(key.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

Result<std::string> random_password() {
    std::ifstream in("/dev/urandom", std::ios::binary);
    unsigned char bytes[16];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return std::unexpected(io_error("cannot read /dev/urandom"));
    std::string text;
    // Two digits per byte, so 16 bytes give 32 characters and the value 10 becomes "0a". Hex
    // digits also contain no colon or newline, which would break the "name:password" line for
    // chpasswd.
    for (unsigned char byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

Result<void> create_user(std::string_view name) {
    if (user_exists(name)) return {};
    auto outcome = TRY(run_command({useradd_program, "--create-home", "--user-group", "--shell", "/bin/bash",
                                    "--comment", "Kelvo test user", std::string(name)}));
    // Someone outside this harness may have created it meanwhile.
    if (outcome.status != 0 && !user_exists(name))
        return std::unexpected(io_error(fmt::format("useradd {} failed: {}", name, outcome.output)));
    return {};
}

// Creates the two test users when missing and returns the password user's
// password. Serialized across test processes by a lock file.
Result<std::string> ensure_test_users() {
    std::error_code ec;
    fs::create_directories(users_state_dir, ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("cannot create {}: {}", users_state_dir.string(), ec.message())));
    fs::permissions(users_state_dir, fs::perms::owner_all, ec);

    // The lock lives as long as this descriptor, so every return below, errors included, releases
    // it. The file itself stays, and its content does not matter.
    files::UniqueFd lock(::open((users_state_dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return std::unexpected(Error::io_errno(errno));
    while (flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(Error::io_errno(errno));
    }

    // Done while the lock is held: two test processes could otherwise both find an account missing
    // and both try to create it.
    TRY(create_user(SshdHarness::key_user_name));
    TRY(create_user(SshdHarness::password_user_name));

    const fs::path password_file = users_state_dir / "password";
    std::string password;
    if (fs::exists(password_file)) {
        password = TRY(read_text(password_file));
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    }
    // Covers a missing file as well as an empty one. The new password is stored before it is set
    // on the account, so later processes read the same one.
    if (password.empty()) {
        password = TRY(random_password());
        TRY(write_text(password_file, password + "\n", fs::perms::owner_read | fs::perms::owner_write));
    }
    // Set every time: cheap, and it repairs an account whose password was changed.
    TRY(run_checked({chpasswd_program}, fmt::format("{}:{}\n", SshdHarness::password_user_name, password)));
    return password;
}

// Binds to port 0 so that the kernel picks a free port, then asks which one it was. The socket is
// closed on return to let sshd bind the port, which leaves a moment in which another process can
// take it; launch_with() retries for that case.
Result<std::uint16_t> free_loopback_port() {
    files::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(Error::io_errno(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(Error::io_errno(errno));
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(Error::io_errno(errno));
    return ntohs(address.sin_port);
}

std::string file_stem(SshKeyType type) {
    return std::string(ssh_key_type_name(type));
}

// The empty -N gives a key without a passphrase, so ssh-keygen does not stop to ask for one. Sizes
// are named for ECDSA and RSA; Ed25519 has a fixed one. An ECDSA key, for example, is made with
// "-q -t ecdsa -b 256 -N '' -C comment -f path".
std::vector<std::string> keygen_arguments(SshKeyType type, const fs::path& path, std::string_view comment) {
    std::vector<std::string> argv{keygen_program, "-q", "-t", std::string(ssh_key_type_name(type))};
    if (type == SshKeyType::Ecdsa) argv.insert(argv.end(), {"-b", "256"});
    if (type == SshKeyType::Rsa) argv.insert(argv.end(), {"-b", "2048"});
    argv.insert(argv.end(), {"-N", "", "-C", std::string(comment), "-f", path.string()});
    return argv;
}

// "algorithm base64 comment" → "algorithm base64".
std::string without_comment(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string algorithm, body;
    in >> algorithm >> body;
    return algorithm + " " + body;
}

// The text the server ended with, for a start-up failure's message.
std::string log_tail(const fs::path& log) {
    auto text = read_text(log);
    if (!text) return "(no log)";
    constexpr std::size_t keep = 2000;
    // Keeps the end, where the reason for an exit stands: of 5000 bytes, those from 3000 on.
    return text->size() > keep ? text->substr(text->size() - keep) : *text;
}

}  // namespace

// The names do double duty, as ssh-keygen's -t argument and as part of the key files' names, so
// they must remain types that ssh-keygen knows.
std::string_view ssh_key_type_name(SshKeyType type) {
    switch (type) {
        case SshKeyType::Ed25519:
            return "ed25519";
        case SshKeyType::Ecdsa:
            return "ecdsa";
        case SshKeyType::Rsa:
            return "rsa";
    }
    return "ed25519";
}

// Root is the single condition for running. Without it the tests cannot run even when the accounts
// exist; the lookup only chooses which explanation is given.
std::optional<std::string> SshdHarness::unavailable_reason() {
    if (::geteuid() == 0) return std::nullopt;
    if (!user_exists(key_user_name) || !user_exists(password_user_name))
        return fmt::format(
            "the SSH tests need root: the test users {} and {} do not exist and only root can create them",
            key_user_name, password_user_name);
    return std::string("the SSH tests need root: only root can run sshd for the test users");
}

SshdHarness::SshdHarness(std::string password) : dir_("kelvo-sshd"), password_(std::move(password)) {}

Result<std::unique_ptr<SshdHarness>> SshdHarness::start(SshdOptions options) {
    if (auto reason = unavailable_reason()) return std::unexpected(io_error(*reason));
    if (::access(sshd_program, X_OK) != 0)
        return std::unexpected(io_error(fmt::format("{} is missing: install openssh-server", sshd_program)));
    if (options.host_keys.empty()) return std::unexpected(io_error("the server needs at least one host key"));

    auto password = TRY(ensure_test_users());
    // From here on the harness owns whatever is started, so an early return stops a running server
    // through the destructor.
    std::unique_ptr<SshdHarness> harness(new SshdHarness(std::move(password)));

    // sshd refuses to start without its privilege-separation folder, which
    // only the (absent) service manager would create.
    std::error_code ec;
    fs::create_directories("/run/sshd", ec);
    if (ec) return std::unexpected(io_error(fmt::format("cannot create /run/sshd: {}", ec.message())));
    // Mode 0711: sshd wants this folder to be root's and not writable by group or others.
    fs::permissions("/run/sshd", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);

    // The server reads each user's authorized keys as that user, so the
    // folder must be passable by them.
    fs::permissions(harness->dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    ec);
    // This folder is readable as well as passable (0755), while the one above it can only be
    // passed through (0711).
    fs::create_directory(harness->dir_ / "authorized_keys", ec);
    fs::permissions(harness->dir_ / "authorized_keys",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);

    // Keys come before the launch because the configuration names the host key files and sshd
    // loads them when it checks it.
    TRY(harness->generate_keys(options));
    TRY(harness->launch_with(options));
    return harness;
}

// Host keys follow the options, while an Ed25519 and an RSA client key are made for every server.
// Both client keys are authorized for the key user alone, so the password user cannot log in with
// them.
Result<void> SshdHarness::generate_keys(const SshdOptions& options) {
    for (auto type : options.host_keys) {
        auto path = dir_ / fmt::format("host_{}", file_stem(type));
        // ssh-keygen would ask before overwriting an existing key, and its input is empty here.
        if (fs::exists(path)) continue;  // a type listed twice
        TRY(run_checked(keygen_arguments(type, path, "kelvo-test-host")));
    }
    for (auto type : {SshKeyType::Ed25519, SshKeyType::Rsa}) {
        auto path = client_key_path(type);
        TRY(run_checked(keygen_arguments(type, path, "kelvo-test-client")));
        auto line = TRY(read_text(client_public_key_path(type)));
        TRY(authorize_key(key_user_name, line));
    }
    return {};
}

fs::path SshdHarness::host_key_path(SshKeyType type) const {
    return dir_ / fmt::format("host_{}", file_stem(type));
}

// Empty when no host key of that type was generated, or when its file cannot be read.
std::string SshdHarness::host_public_key_line(SshKeyType type) const {
    auto text = read_text(host_key_path(type).string() + ".pub");
    return text ? without_comment(*text) : std::string();
}

fs::path SshdHarness::client_key_path(SshKeyType type) const {
    return dir_ / fmt::format("client_{}", file_stem(type));
}

fs::path SshdHarness::client_public_key_path(SshKeyType type) const {
    return client_key_path(type).string() + ".pub";
}

// Adds to the user's file instead of replacing it, so calls add up. The file is named after the
// user because the configuration looks it up through %u.
Result<void> SshdHarness::authorize_key(std::string_view user, std::string_view public_key_line) const {
    auto path = dir_ / "authorized_keys" / std::string(user);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << public_key_line;
        // A line without its newline would run into the next key appended.
        if (public_key_line.empty() || public_key_line.back() != '\n') out << '\n';
        out.close();
        if (!out) return std::unexpected(io_error(fmt::format("cannot write {}", path.string())));
    }
    std::error_code ec;
    // Mode 0644, as sshd opens the file with the user's rights, not root's.
    fs::permissions(
        path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
        ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("cannot set permissions of {}: {}", path.string(), ec.message())));
    return {};
}

Result<void> SshdHarness::write_config(const SshdOptions& options) const {
    std::string text = "# Written by the test harness; removed with its folder.\n";
    // For most keywords sshd keeps the first value it meets, so a test's settings go before the
    // defaults below to win over them. A test's "PasswordAuthentication no" thus beats the "yes"
    // further down.
    for (const auto& line : options.settings) text += line + "\n";
    text += fmt::format("Port {}\n", port_);
    text += "ListenAddress 127.0.0.1\n";
    for (auto type : options.host_keys) text += fmt::format("HostKey {}\n", host_key_path(type).string());
    text += fmt::format("PidFile {}\n", (dir_ / "sshd.pid").string());
    // The harness's own file first; the account's usual file as well, so that
    // installing a key on the server can be proven by logging in with it.
    text +=
        fmt::format("AuthorizedKeysFile {}/%u .ssh/authorized_keys\n", (dir_ / "authorized_keys").string());
    // Only the test accounts may log in to this server.
    text += fmt::format("AllowUsers {} {}\n", key_user_name, password_user_name);
    // StrictModes off spares the key files sshd's checks on the owner and mode of each folder
    // above them, so logins do not depend on where the harness's folder lies. DEBUG1 adds the
    // lines that tests look for, such as the client's software version.
    text +=
        "StrictModes no\n"
        "LogLevel DEBUG1\n"
        "PermitRootLogin no\n"
        "PubkeyAuthentication yes\n"
        "PasswordAuthentication yes\n"
        "KbdInteractiveAuthentication yes\n"
        "UsePAM yes\n"
        "AllowAgentForwarding yes\n"
        "AllowTcpForwarding yes\n"
        "X11Forwarding no\n"
        "PrintMotd no\n"
        "PrintLastLog no\n"
        "UseDNS no\n";
    text +=
        fmt::format("Subsystem sftp {}\n", options.sftp_subsystem.value_or("/usr/lib/openssh/sftp-server"));
    // These must stay last: a Match block reaches to the next Match or the end of the file and
    // would swallow any global setting written after it.
    for (const auto& line : options.match_blocks) text += line + "\n";
    return write_text(config_path(), text, fs::perms::owner_read | fs::perms::owner_write);
}

// Launches sshd and returns once it listens. Each attempt takes a new port, which means a new
// configuration and a new log. An attempt ends in one of three ways: the listening line appears,
// sshd exits, or the deadline passes. Only an exit because of a taken port leads to another
// attempt.
Result<void> SshdHarness::launch_with(const SshdOptions& options) {
    std::string last_failure;
    for (int attempt = 0; attempt < start_attempts; ++attempt) {
        port_ = TRY(free_loopback_port());
        TRY(write_config(options));
        // Each attempt starts a fresh log so read_log() shows the live server only.
        TRY(write_text(log_path(), "", fs::perms::owner_read | fs::perms::owner_write));

        // Syntax problems are reported here, with sshd's own message.
        auto check = TRY(run_command({sshd_program, "-t", "-f", config_path().string()}));
        if (check.status != 0)
            return std::unexpected(io_error(fmt::format("sshd rejects its configuration: {}", check.output)));

        SpawnSetup setup;
        // Output goes to the log in append mode, since sshd also opens that file itself through
        // -E; writes at a fixed offset would overwrite each other. The copy to 2 has to follow the
        // opening of 1.
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 1, log_path().c_str(), O_WRONLY | O_APPEND, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
        // -D keeps sshd in the foreground, so this pid is the server itself and can be waited for
        // and stopped. A detached server would leave only the pid of a parent that has already
        // gone.
        pid_ = TRY(
            setup.spawn({sshd_program, "-D", "-e", "-f", config_path().string(), "-E", log_path().string()}));

        // The final period matters: without it, port 4000 would also match a line about port
        // 40001.
        const std::string listening = fmt::format("Server listening on 127.0.0.1 port {}.", port_);
        const auto deadline = std::chrono::steady_clock::now() + start_timeout;
        bool collided = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child has been reaped and its pid may be given to another process, so stop()
                // must not signal it any more.
                pid_ = -1;
                auto log = read_text(log_path()).value_or("");
                // Another process took the probed port between probe and bind.
                collided = log.find("Address already in use") != std::string::npos;
                last_failure = fmt::format("sshd exited during start-up: {}", log_tail(log_path()));
                break;
            }
            // sshd logs this right after listen(), so the port accepts from
            // then on. Probing with a connection instead would leave its own
            // lines in the log that tests assert on.
            if (read_log().find(listening) != std::string::npos) return {};
            std::this_thread::sleep_for(poll_interval);
        }
        // Still positive only when the deadline passed with sshd alive. That is reported at once
        // instead of retried, and the log's tail is taken after the stop, so it includes the
        // server's last lines.
        if (pid_ > 0) {
            stop();
            return std::unexpected(io_error(fmt::format("sshd did not accept connections within {} s: {}",
                                                        start_timeout.count(), log_tail(log_path()))));
        }
        // A bad key or setting would fail the same way on any port.
        if (!collided) break;
    }
    return std::unexpected(io_error(last_failure));
}

// Asks with SIGTERM, allows five seconds, then kills. Every path leaves pid_ at -1, so further
// calls, such as the destructor's after an explicit stop, do nothing.
void SshdHarness::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stop_timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        // A waitpid error other than an interruption means there is no such child left to wait
        // for, so that ends the stop as well.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait has no deadline; it reaps the process so that no
    // zombie stays behind.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

SshdHarness::~SshdHarness() {
    // Runs before the members are destroyed, so the server has ended before the folder with its
    // keys and log goes.
    stop();
}

std::string SshdHarness::read_log() const {
    // An unreadable log reads as empty, which the polling loops take for "not there yet".
    return read_text(log_path()).value_or(std::string());
}

// Searches the whole log each time, so a line written before the call counts too. The deadline is
// checked after the search: even a timeout of zero gets one look.
bool SshdHarness::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (read_log().find(needle) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

void SshdTest::SetUp() {
    // Skipping here also keeps the test's body from running, so sshd() is not used without a
    // server. A failed start below has the same effect.
    if (auto reason = SshdHarness::unavailable_reason()) GTEST_SKIP() << *reason;
    auto started = SshdHarness::start(sshd_options());
    ASSERT_TRUE(started.has_value()) << error_message(started.error());
    sshd_ = std::move(*started);
}

// Lets one holder at a time use the password user's home, across threads and test processes, and
// gives it a home without ".ssh". Clearing at the start as well as at the end covers a run that
// was killed before its destructor.
PasswordHomeLock::PasswordHomeLock() {
    fd_ = ::open("/tmp/kelvo-password-user-home.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // home_ is still empty here and after a failed lock, so the destructor leaves a home it does
    // not hold alone.
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    if (passwd* entry = getpwnam(std::string(SshdHarness::password_user_name).c_str())) home_ = entry->pw_dir;
    std::error_code ignored;
    // The check matters: an empty home_ would turn the path into a plain ".ssh" in the current
    // folder.
    if (!home_.empty()) fs::remove_all(home_ / ".ssh", ignored);
}

PasswordHomeLock::~PasswordHomeLock() {
    std::error_code ignored;
    // Cleared while the lock is still held; after the close, the next holder may already be
    // writing its own keys there.
    if (!home_.empty()) fs::remove_all(home_ / ".ssh", ignored);
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace kelvo::testing
