#pragma once
// A real OpenSSH server on a free loopback port for the SSH tests: throwaway
// host keys, a key user, a password / keyboard-interactive user, agent and TCP
// forwarding allowed, and its log readable by the test. Needs root (it runs
// sshd and creates the two local test users on first use).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "tests/temp_dir.h"

namespace kelvo::testing {

enum class SshKeyType { Ed25519, Ecdsa, Rsa };

// The short name ssh-keygen takes for the type ("ed25519", "ecdsa", "rsa").
std::string_view ssh_key_type_name(SshKeyType type);

struct SshdOptions {
    // Host keys the server offers, each generated fresh.
    std::vector<SshKeyType> host_keys{SshKeyType::Ed25519};
    // Configuration lines placed before the harness's own: sshd keeps the first
    // value it reads for a keyword, so these override the defaults
    // (for example "PasswordAuthentication no").
    std::vector<std::string> settings;
    // Lines appended after everything else, for Match blocks.
    std::vector<std::string> match_blocks;
    // The command of the "sftp" subsystem in place of OpenSSH's sftp-server
    // (sshd refuses a second Subsystem line, so it cannot go in `settings`).
    std::optional<std::string> sftp_subsystem;
};

class SshdHarness {
  public:
    static constexpr std::string_view key_user_name = "kelvo-key";
    static constexpr std::string_view password_user_name = "kelvo-pass";

    // Why the harness cannot run on this machine, or nothing when it can.
    static std::optional<std::string> unavailable_reason();

    // Creates the test users if missing, generates the keys, starts sshd and
    // waits (bounded) until it accepts connections.
    static Result<std::unique_ptr<SshdHarness>> start(SshdOptions options = {});

    // Stops sshd: SIGTERM, then SIGKILL after a bounded wait.
    ~SshdHarness();
    SshdHarness(const SshdHarness&) = delete;
    SshdHarness& operator=(const SshdHarness&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The folder holding the configuration, keys and log of this server.
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path config_path() const { return dir_ / "sshd_config"; }
    std::filesystem::path log_path() const { return dir_ / "sshd.log"; }

    // The private host key file of a type the server was started with.
    std::filesystem::path host_key_path(SshKeyType type = SshKeyType::Ed25519) const;
    // Its public key as "algorithm base64", without a comment.
    std::string host_public_key_line(SshKeyType type = SshKeyType::Ed25519) const;

    // The key user's client keys (Ed25519 and RSA, unencrypted, authorized).
    std::filesystem::path client_key_path(SshKeyType type = SshKeyType::Ed25519) const;
    std::filesystem::path client_public_key_path(SshKeyType type = SshKeyType::Ed25519) const;

    std::string key_user() const { return std::string(key_user_name); }
    // The user for password and keyboard-interactive authentication.
    std::string password_user() const { return std::string(password_user_name); }
    const std::string& password() const { return password_; }

    // Adds a public-key line to the server's authorized keys of one user.
    Result<void> authorize_key(std::string_view user, std::string_view public_key_line) const;

    // Everything the server has logged so far.
    std::string read_log() const;
    // Polls the log until it contains needle; false when the time runs out.
    bool wait_for_log(std::string_view needle,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    explicit SshdHarness(std::string password);
    Result<void> generate_keys(const SshdOptions& options);
    Result<void> write_config(const SshdOptions& options) const;
    Result<void> launch_with(const SshdOptions& options);
    void stop();

    TempDir dir_;
    std::string password_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// The password user's home is shared by every test process that writes keys
// into it: holding this lock (a file lock, across processes) gives one test
// at a time an account whose .ssh folder is gone on entry and on exit.
class PasswordHomeLock {
  public:
    PasswordHomeLock();
    ~PasswordHomeLock();
    PasswordHomeLock(const PasswordHomeLock&) = delete;
    PasswordHomeLock& operator=(const PasswordHomeLock&) = delete;

    bool held() const { return fd_ >= 0 && !home_.empty(); }
    const std::filesystem::path& home() const { return home_; }

  private:
    int fd_ = -1;
    std::filesystem::path home_;
};

// A test fixture that starts a server per test, or skips the test when the
// harness cannot run here. Override sshd_options() to change the server.
class SshdTest : public ::testing::Test {
  protected:
    void SetUp() override;
    virtual SshdOptions sshd_options() const { return {}; }
    SshdHarness& sshd() { return *sshd_; }

    std::unique_ptr<SshdHarness> sshd_;
};

}  // namespace kelvo::testing
