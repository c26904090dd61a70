#pragma once
// The one client layer for requests to the cloud server: the address rule, a
// client bound to one server and optionally a bearer token, and one send that
// turns every way a request can fail into an Error kind. Requests block the
// calling thread (the cloud commands run them off the runtime's workers); one
// client keeps its connection for the requests of one command that are safe
// to repeat, and opens a fresh one for each that is not.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/version.h"

namespace kelvo::cloud {

inline constexpr std::string_view cloud_user_agent = "Kelvo/" KELVO_VERSION;
inline constexpr std::chrono::seconds cloud_request_limit{20};
// The server check settles a status line quickly.
inline constexpr std::chrono::seconds cloud_check_limit{6};
// Redirects followed within the same scheme, host and port; others end as
// their status, so neither the token nor the auth key reaches another server.
inline constexpr int cloud_redirect_limit = 10;

// The normalised address (scheme, "://", host, optional port and path, never a
// trailing slash), or Invalid / InsecureServer.
Result<std::string> parse_server_address(std::string_view text);

// Whether two absolute addresses name one server: the same scheme, host and
// port (the scheme's default when none is written). One that does not parse
// names none.
bool same_server(const std::string& a, const std::string& b);

enum class Method : std::uint8_t { Get, Post, Delete };

struct CloudRequest {
    Method method = Method::Get;
    std::string path;                 // begins with /v1/, may carry a query
    std::optional<json::Value> body;  // written compact, keys in byte order
    // A body already written, sent as it stands: for bodies whose key order
    // is fixed by the server rather than by byte order.
    std::optional<std::string> body_text;
    // An absolute address on the client's server instead of base + path.
    std::string url;
    std::string accept;  // the Accept header, when given
    // Takes the body as it arrives, with the announced length (none without a
    // Content-Length), instead of the reply keeping it; false stops the transfer.
    std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body;
    // A body announced or grown past this ends the transfer as TooLarge.
    std::optional<std::uint64_t> max_body;
    // Sent once more, on a fresh connection, when the kept-alive connection it
    // went out on died before any byte of the answer came. A GET always is; a
    // POST only when a second copy can change nothing the first did not.
    bool repeatable = false;
};

struct HttpReply {
    long status = 0;
    std::string body;  // as text: invalid UTF-8 replaced by U+FFFD
};

class CloudClient {
  public:
    CloudClient(CloudClient&&) noexcept;
    CloudClient& operator=(CloudClient&&) noexcept;
    ~CloudClient();

    const std::string& base() const { return base_; }
    const std::optional<std::string>& token() const { return token_; }

    // The request as sent and its reply, whatever the status. A connection
    // that closed after the request went out, before the whole answer came,
    // is AnswerLost; other transport failures are Offline with the HTTP
    // client's description.
    Result<HttpReply> transfer(const CloudRequest& request);

  private:
    friend Result<CloudClient> cloud_client_new(std::string_view, const std::optional<std::filesystem::path>&,
                                                std::optional<std::string>, std::chrono::seconds);
    struct Handle;
    CloudClient(std::unique_ptr<Handle> handle, std::string base, std::optional<std::string> token);

    std::unique_ptr<Handle> handle_;
    std::string base_;
    std::optional<std::string> token_;
};

// Builds the HTTP client for a server and checks its address. `ca_file` is
// the authority it is trusted by (the application's cloud server's); none:
// the system's store.
Result<CloudClient> cloud_client_new(std::string_view server,
                                     const std::optional<std::filesystem::path>& ca_file,
                                     std::optional<std::string> token,
                                     std::chrono::seconds limit = cloud_request_limit);

// The reply body on a 2xx status, else the Error of the failure.
Result<std::string> cloud_send(CloudClient& client, const CloudRequest& request);

// The error of a non-2xx reply: the server's code mapped to a kind, or Cloud
// "the server answered <status>" when the body is not a server error.
Error cloud_status_error(const HttpReply& reply);

// "502 Bad Gateway", "599 <unknown status code>".
std::string status_line(long status);

// The text form of a request body: compact, keys in byte order.
std::string cloud_body_text(const json::Value& body);

}  // namespace kelvo::cloud
