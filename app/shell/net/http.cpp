/*
 * Parses request heads, looks up headers and query values, and builds responses as strings.
 * http_parse_request checks the request line first, then walks the header lines, storing names in
 * lower case so that header() can find them by exact match. The query stays encoded in the
 * request, and query_param splits it before decoding, so an escaped & or = is not taken for a
 * separator.
 */
#include "app/shell/net/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/text/percent.h"

namespace kelvo::app::shell::net {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 426:
            return "Upgrade Required";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        default:
            return "Error";
    }
}

}  // namespace

const std::string* HttpRequest::header(std::string_view lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
}

// Splits the value at commas and compares whole items: "keep-alive, Upgrade" yields "keep-alive",
// then "Upgrade" once trimmed, so "upgrade" matches but "up" does not.
bool HttpRequest::header_has_token(std::string_view lower_name, std::string_view token) const {
    const std::string* value = header(lower_name);
    if (!value) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto item = trim(rest.substr(0, comma));
        if (lower(item) == lower(token)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<HttpRequest> http_parse_request(std::string_view head) {
    HttpRequest request;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Takes all that follows the second space, so a target with a raw space spills into the
    // version and fails the check below.
    request.version = std::string(line.substr(sp2 + 1));
    if (request.method.empty() || !std::ranges::all_of(request.method, is_token_char)) return std::nullopt;
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return std::nullopt;
    // Only origin-form targets: an absolute URL or '*' has no business here.
    if (target.empty() || target.front() != '/') return std::nullopt;
    const auto q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
    const auto hash = request.query.find('#');
    if (hash != std::string::npos) request.query.resize(hash);

    while (line_end != std::string_view::npos) {
        // When the head ends in CRLF, start equals its size; substr then gives an empty line and
        // the loop ends.
        const auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        line = head.substr(start,
                           line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        const auto name = line.substr(0, colon);
        // Space and tab are no token characters, so "Host : x" and folded continuation lines are
        // refused.
        if (!std::ranges::all_of(name, is_token_char)) return std::nullopt;
        // Creates an empty slot for a new name. An earlier empty value looks the same, so the join
        // below writes no leading comma in either case.
        auto& slot = request.headers[lower(name)];
        const auto value = trim(line.substr(colon + 1));
        // Repeated headers join with commas, as HTTP allows for list headers.
        if (slot.empty())
            slot = std::string(value);
        else
            slot += fmt::format(", {}", value);
    }
    return request;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // Compares the raw name as a whole: "tok" does not match "token=abc", and an escaped name
        // is not decoded first.
        if (pair.substr(0, eq) == name) {
            if (eq == std::string_view::npos) return std::string();
            // The first match decides: a broken escape gives the same nullopt as a missing name.
            // Only the first = splits, so "k=a%3D=b" has the value "a==b".
            return text::percent_decode_strict(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string http_response(int status, const HttpHeaders& headers, std::string_view body, bool keep_alive,
                          bool head_only) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_of(status));
    for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
    // The length is that of the full body even when head_only leaves the body out, so a HEAD
    // response reports what GET would send.
    out += fmt::format("Content-Length: {}\r\nCache-Control: no-store\r\nConnection: {}\r\n\r\n", body.size(),
                       keep_alive ? "keep-alive" : "close");
    if (!head_only) out.append(body);
    return out;
}

std::string http_response(int status, std::string_view content_type, std::string_view body, bool keep_alive,
                          bool head_only) {
    return http_response(status,
                         {{"Content-Type", std::string(content_type)}, {"X-Content-Type-Options", "nosniff"}},
                         body, keep_alive, head_only);
}

}  // namespace kelvo::app::shell::net
