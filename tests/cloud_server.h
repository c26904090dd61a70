#pragma once
// Our own cloud server for tests: HTTPS on 127.0.0.1 with a certificate
// authority and leaf made for the run, the REST interface under /v1/ with
// accounts, devices, tokens and revisioned items, strict checks of every
// request (it answers 400 `invalid` naming the fault), and switches to make it
// misbehave on purpose. Routes under /_test/ drive the same switches over
// HTTP for the browser tests (kelvo-cloud-fixture); in-process tests call the
// methods directly.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/default_server.h"
#include "core/error/error.h"

namespace kelvo::testing {

struct LoggedRequest {
    std::uint64_t connection = 0;
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

// How the server drops a connection on purpose.
enum class CloseMode : std::uint8_t {
    BeforeReading,  // after the request head, before anything is done
    AfterApplying,  // the request is carried out, no answer is sent
    Halfway,        // half of the answer's bytes, then the close
};

// What becomes of a connection once it has answered a request under /v1/.
enum class AfterAnswer : std::uint8_t {
    KeepAlive,  // open for the next request, as the answer says
    Close,      // closed when the next request on it comes, unanswered: a
                // keep-alive time-out passing just as the request goes out
    Kill,       // as a server that dies and comes back: every connection is
                // closed, and the next connection attempt is reset
};

// How the update routes send a package.
enum class PackageMode : std::uint8_t {
    Whole,       // with its Content-Length
    NoLength,    // no Content-Length: the body ends with the connection
    Slow,        // whole, in small chunks with pauses between
    Cut,         // the full Content-Length, half the body, then the close
    Fails,       // 500
    Overstated,  // a Content-Length of 256 MiB and one byte, the bytes, then the close
    // The bytes' own Content-Length, yet a chunked body of 256 MiB and one
    // byte (chunked framing wins over the length), then the close
    Understated,
};

struct CloudServerOptions {
    // The leaf's names; a test of host checking gives it others.
    std::vector<std::string> dns_names{"localhost"};
    bool ip_name = true;  // 127.0.0.1 in the leaf
};

class CloudServer {
  public:
    // Writes ca.pem (0600) into `dir`, which the caller removes. Sets
    // NO_PROXY for loopback, so a proxy of the machine never sees a request.
    static Result<std::unique_ptr<CloudServer>> start(const std::filesystem::path& dir,
                                                      CloudServerOptions options = {});
    ~CloudServer();
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;

    std::uint16_t port() const;
    std::string address() const;  // https://127.0.0.1:PORT
    const std::filesystem::path& ca_file() const;
    // The address and the authority together, as an application's platform
    // names its cloud server.
    cloud::CloudServer endpoint() const;

    // ---- switches -----------------------------------------------------------
    void set_page_size(std::size_t size);    // 500 unless set
    void set_registration_open(bool open);   // open unless set
    void set_conflict_item(bool with_item);  // a refused push carries the stored item
    // The raw body every AI question is answered with (status 200).
    void set_ai_answer(std::string body);
    // Off: every AI question is refused with "not available".
    void set_ai_available(bool available);
    // The sharing relay: most guests a room takes, and the unsent bytes after
    // which a guest is closed as too slow.
    void set_relay_limits(std::size_t guests, std::size_t backlog);
    // One of the relay's controls (rooms, close, stall, replay, drop) with a
    // JSON body, as /_test/share/<action> runs it; the reply's JSON text.
    Result<std::string> relay_control(const std::string& action, const std::string& body = "{}");
    // The next `count` requests under /v1/ get this status and raw body (and
    // a Location header when one is given).
    void script(int status, std::string body, int count = 1, std::string location = {});
    // Every answer waits this long first.
    void set_delay(std::chrono::milliseconds delay);
    // Overstated and understated packages go one byte past this (256 MiB unless set).
    void set_package_ceiling(std::uint64_t bytes);
    // The `skip`+1-th request under /v1/ from now is dropped this way; with
    // `and_repeat`, so is the request after it when that is the same request
    // sent again (method, target, headers and body).
    void close_once(CloseMode mode, int skip = 0, bool and_repeat = false);
    void set_after_answer(AfterAnswer mode);  // KeepAlive unless set
    // The next `count` requests under /v1/ are carried out and their
    // connections closed unanswered: a proxy that loses every answer.
    void swallow_answers(int count);

    // A device signed in to the account of `email` (made with throwaway keys
    // when it does not exist), without the requests: for tests and
    // benchmarks that start from a signed-in vault.
    struct SignedDevice {
        std::string user_id, device_id, token;
    };
    SignedDevice add_device(const std::string& email);

    // ---- update feed ----------------------------------------------------------
    // /updates/latest.json answers this (204 and no body until set).
    void set_update_manifest(int status, std::string body);
    // /updates/packages/<name> serves these bytes.
    void set_update_package(const std::string& name, std::string bytes,
                            PackageMode mode = PackageMode::Whole);

    // ---- inspection ---------------------------------------------------------
    std::vector<LoggedRequest> log() const;
    void clear_log();
    // The whole stored state (accounts, devices, tokens, items) as JSON text.
    std::string snapshot() const;
    void restore(const std::string& snapshot);
    // Empty state, default switches, empty log.
    void reset();
    std::size_t requests_served() const;

    struct Impl;

  private:
    explicit CloudServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::testing
