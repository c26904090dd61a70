#pragma once
// Just enough HTTP/1.1 for the devhost and the loopback test servers: request
// heads, query strings, responses.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::app::shell::net {

// Request heads larger than this are refused; the page never sends one near it.
inline constexpr std::size_t http_max_head = 16 * 1024;

struct HttpRequest {
    std::string method;
    std::string path;   // the target before '?', still percent-encoded
    std::string query;  // after '?', without it
    std::string version;
    std::map<std::string, std::string, std::less<>> headers;  // names lower-cased

    // A header's value, or nullptr.
    const std::string* header(std::string_view lower_name) const;
    // True when a comma-separated header lists token, compared without case.
    bool header_has_token(std::string_view lower_name, std::string_view token) const;
};

// Parses a request head (everything before the blank line). nullopt when it is
// not a well-formed HTTP/1.x request.
std::optional<HttpRequest> http_parse_request(std::string_view head);

// The first value of name in a query string, percent-decoded strictly: none
// on a broken escape. '+' stays '+' (our token never uses the form encoding).
std::optional<std::string> query_param(std::string_view query, std::string_view name);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A whole response: the given headers, then the length, no-store and the
// connection's fate.
std::string http_response(int status, const HttpHeaders& headers, std::string_view body, bool keep_alive,
                          bool head_only = false);
// The same for a body of one type, not to be sniffed as another.
std::string http_response(int status, std::string_view content_type, std::string_view body, bool keep_alive,
                          bool head_only = false);

}  // namespace kelvo::app::shell::net
