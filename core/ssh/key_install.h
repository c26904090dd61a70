#pragma once
// Installing a stored public key in a server account's authorized_keys by a
// fixed script, then proving it with a second login that uses the key alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/error/error.h"
#include "core/ssh/connect.h"
#include "core/ssh/credentials.h"
#include "core/ssh/host_key.h"
#include "core/ssh/session_context.h"

namespace kelvo::ssh {

inline constexpr std::string_view key_present_marker = "KELVO_KEY_PRESENT";
inline constexpr std::string_view key_added_marker = "KELVO_KEY_ADDED";
inline constexpr std::chrono::seconds key_install_script_limit{30};

struct KeyInstallTarget {
    std::string address;
    std::uint16_t port = 22;
    ConnectCredentials credentials;
};

struct KeyInstallRequest {
    KeyInstallTarget target;
    ConnectKey key;
    std::string public_key;
    std::string comment;  // "kelvo-" and the key's label
};

// The install script for the key, or Invalid "the public key is malformed".
Result<std::string> public_key_line(std::string_view public_key, std::string_view comment);

// What a running installation is doing, so that it can be cut short.
class KeyInstallCancel {
  public:
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // The connection in use, cut when cancelled.
    void use(std::shared_ptr<Connection> connection);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::shared_ptr<Connection> current_;
};

// The whole installation; Cancelled when cut short through cancel.
Result<void> key_install_run(const KeyInstallRequest& request, HostKeyStore& known_hosts,
                             const SessionContext& context, KeyInstallCancel& cancel,
                             const ConnectOptions& options = {});

// An installation running on a thread of its own, detached: dropping the
// handle cancels it and returns at once, because a cancel cannot cut a TCP
// connect short and the caller may be the main thread.
class KeyInstallHandle {
  public:
    // done receives the outcome once, on the installation's thread, after
    // the pending prompts were dropped.
    using Done = std::function<void(Result<void>)>;
    static std::unique_ptr<KeyInstallHandle> start(KeyInstallRequest request,
                                                   std::shared_ptr<HostKeyStore> known_hosts,
                                                   SessionContext context, Done done);
    ~KeyInstallHandle();
    // Ends the installation with Cancelled wherever it waits.
    void close();
    const std::shared_ptr<SessionShared>& shared() const;

  private:
    struct Running;
    KeyInstallHandle() = default;
    std::shared_ptr<Running> running_;
};

}  // namespace kelvo::ssh
