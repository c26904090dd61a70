#pragma once
// SSH servers that behave as a test tells them to, for what a real sshd will
// not do on request: answer a login with partial success, refuse to run a
// command, speak odd SFTP versions, or fall silent after its version line.
// Each listens on a free loopback port and serves on a thread of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace kelvo::testing {

struct ScriptedSshdScript {
    std::string user = "scripted";
    std::string password = "open sesame";
    // The public key ("algorithm base64") accepted for publickey; none: the
    // server offers only password.
    std::optional<std::string> key;
    // A correct key is answered with partial success and the server then
    // asks for the password as well.
    bool key_partial = false;
    // Exec requests are answered with a failure; otherwise the command is
    // echoed back on stdout ("ran <command>\n") with exit status 0.
    bool refuse_exec = false;
    // The SFTP version reply: its version number and extensions (name,
    // version text) in order.
    std::uint32_t sftp_version = 3;
    std::vector<std::pair<std::string, std::string>> sftp_extensions;
    // The four values of the limits reply.
    std::uint64_t limits[4] = {34000, 32768, 32768, 64};
};

class ScriptedSshd {
  public:
    static Result<std::unique_ptr<ScriptedSshd>> start(ScriptedSshdScript script);
    ~ScriptedSshd();
    ScriptedSshd(const ScriptedSshd&) = delete;
    ScriptedSshd& operator=(const ScriptedSshd&) = delete;

    std::uint16_t port() const { return port_; }
    // What the server saw, one line per step ("auth none scripted",
    // "auth publickey partial", "exec refused true", "sftp init 3",
    // "sftp extended limits@openssh.com", ...), in order.
    std::vector<std::string> seen() const;

    // Used by the server's callbacks.
    void note(std::string line);
    const ScriptedSshdScript& script() const { return script_; }

  private:
    ScriptedSshd(ScriptedSshdScript script, int listener, std::uint16_t port);
    void serve();
    void serve_one(int fd);

    ScriptedSshdScript script_;
    int listener_;
    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

// Sends "SSH-2.0-Silent\r\n" to every client and then reads without ever
// answering, until the client goes or the peer is destroyed.
class SilentSshPeer {
  public:
    static Result<std::unique_ptr<SilentSshPeer>> start();
    ~SilentSshPeer();
    SilentSshPeer(const SilentSshPeer&) = delete;
    SilentSshPeer& operator=(const SilentSshPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // The bytes the clients sent (their identification lines and whatever
    // followed them).
    std::string received() const;

  private:
    SilentSshPeer(int listener, std::uint16_t port);
    void serve();

    int listener_;
    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace kelvo::testing
