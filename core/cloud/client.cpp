#include "core/cloud/client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <array>
#include <mutex>
#include <utility>

#include "core/cloud/wire.h"
#include "core/json/writer.h"
#include "core/text/case.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::cloud {

namespace {

void curl_ready() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error not_valid() {
    return Error::invalid("the server address is not valid");
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// Scheme, host (lower case) and port (the scheme's default when none is
// given) of an absolute URL, or nothing when it does not parse.
std::optional<UrlParts> url_parts(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        UrlParts parts;
        auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
            char* text = nullptr;
            if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return false;
            into = text;
            curl_free(text);
            return true;
        };
        if (get(CURLUPART_SCHEME, parts.scheme, 0)) {
            (void)get(CURLUPART_HOST, parts.host, 0);
            (void)get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
            parts.scheme = text::ascii_lowercase(parts.scheme);
            parts.host = text::ascii_lowercase(parts.host);
            out = std::move(parts);
        }
    }
    curl_url_cleanup(u);
    return out;
}

bool is_loopback(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

constexpr std::array<std::pair<long, std::string_view>, 63> reasons{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {425, "Too Early"},
    {103, "Early Hints"},
    {306, "Switch Proxy"},
}};

struct BodySink {
    CURL* curl = nullptr;
    const CloudRequest* request = nullptr;
    std::string* kept = nullptr;
    std::uint64_t received = 0;
    bool too_large = false;
};

std::size_t sink_body(char* data, std::size_t size, std::size_t count, void* out) {
    auto& sink = *static_cast<BodySink*>(out);
    const std::size_t n = size * count;
    const CloudRequest& request = *sink.request;
    curl_off_t announced = -1;
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    sink.received += n;
    if (request.max_body && (sink.received > *request.max_body || (total && *total > *request.max_body))) {
        sink.too_large = true;
        return 0;
    }
    if (!request.on_body) {
        sink.kept->append(data, n);
        return n;
    }
    // Redirect and error answers keep their bodies for the status check.
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        sink.kept->append(data, n);
        return n;
    }
    return request.on_body(std::string_view(data, n), total) ? n : 0;
}

// How often the current transfer has sent its request. libcurl sends a
// request again on a fresh connection when the reused one died before any
// byte of the answer. That is allowed once for a request safe to repeat; for
// any other (a second login registers a second device) the repeat is refused
// and the transfer fails as AnswerLost.
struct SentWatch {
    int allowed = 1;
    int sent = 0;
    bool refused = false;
};

// Called once a connection is ready, just before the request goes out on it.
// (The verbose debug hook would tell the same, at the price of a call for
// every chunk of the body.)
int watch_prereq(void* data, char*, char*, int, int) {
    auto& watch = *static_cast<SentWatch*>(data);
    if (watch.sent == watch.allowed) {
        // A repeat on another connection kept in the pool.
        watch.refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    ++watch.sent;
    return CURL_PREREQFUNC_OK;
}

curl_socket_t open_socket(void* data, curlsocktype, curl_sockaddr* address) {
    auto& watch = *static_cast<SentWatch*>(data);
    if (watch.sent == watch.allowed) {
        watch.refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Whether the answer's header block came to its end. libcurl takes a
// connection closed inside the headers for an answer without a body; that is
// an answer cut off.
std::size_t watch_header(char* data, std::size_t size, std::size_t count, void* ended) {
    std::string_view line(data, size * count);
    auto& flag = *static_cast<bool*>(ended);
    if (line.starts_with("HTTP/")) flag = false;
    if (line == "\r\n" || line == "\n") flag = true;
    return size * count;
}

// A curl header list freed however the request ends.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

Result<std::string> parse_server_address(std::string_view input) {
    std::string_view text = text::text_trim(input);
    std::string_view scheme = "https";
    std::string_view rest = text;
    if (auto at = text.find("://"); at != std::string_view::npos) {
        scheme = text.substr(0, at);
        rest = text.substr(at + 3);
    }
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return std::unexpected(not_valid());
    std::string address = std::string(scheme) + "://" + std::string(rest);
    auto parts = url_parts(address);
    if (!parts) return std::unexpected(not_valid());
    const bool accepted = parts->scheme == "https" || (parts->scheme == "http" && is_loopback(parts->host));
    if (!accepted) return std::unexpected(Error::of(ErrorKind::InsecureServer));
    if (parts->host.empty()) return std::unexpected(not_valid());
    return address;
}

bool same_server(const std::string& a, const std::string& b) {
    auto one = url_parts(a);
    auto other = url_parts(b);
    return one && other && one->scheme == other->scheme && one->host == other->host &&
           one->port == other->port;
}

std::string status_line(long status) {
    for (const auto& [code, phrase] : reasons)
        if (code == status) return std::to_string(status) + " " + std::string(phrase);
    return std::to_string(status) + " <unknown status code>";
}

std::string cloud_body_text(const json::Value& body) {
    return json::write_compact(body);
}

struct CloudClient::Handle {
    CURL* curl = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};
    std::optional<std::string> ca_file;
    long limit_ms = 0;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

CloudClient::CloudClient(std::unique_ptr<Handle> handle, std::string base, std::optional<std::string> token)
    : handle_(std::move(handle)), base_(std::move(base)), token_(std::move(token)) {}
CloudClient::CloudClient(CloudClient&&) noexcept = default;
CloudClient& CloudClient::operator=(CloudClient&&) noexcept = default;
CloudClient::~CloudClient() = default;

Result<CloudClient> cloud_client_new(std::string_view server,
                                     const std::optional<std::filesystem::path>& ca_file,
                                     std::optional<std::string> token, std::chrono::seconds limit) {
    curl_ready();
    auto handle = std::make_unique<CloudClient::Handle>();
    handle->curl = curl_easy_init();
    if (!handle->curl) return std::unexpected(Error::cloud("the HTTP client could not be built"));
    handle->limit_ms = static_cast<long>(std::chrono::milliseconds(limit).count());
    if (ca_file) handle->ca_file = ca_file->string();
    auto base = TRY(parse_server_address(server));
    return CloudClient(std::move(handle), std::move(base), std::move(token));
}

Result<HttpReply> CloudClient::transfer(const CloudRequest& request) {
    CURL* curl = handle_->curl;
    std::string url = request.url.empty() ? base_ + request.path : request.url;
    Method method = request.method;
    std::optional<std::string> body;
    if (request.body) body = cloud_body_text(*request.body);
    if (request.body_text) body = *request.body_text;
    for (int redirects = 0;; ++redirects) {
        // Reset keeps the connection cache: every request of the client reuses it.
        curl_easy_reset(curl);
        HeaderList headers;
        const bool repeatable = method == Method::Get || request.repeatable;
        SentWatch watch{.allowed = repeatable ? 2 : 1};
        bool headers_ended = false;
        std::string received;
        BodySink sink{curl, &request, &received};
        handle_->error[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(cloud_user_agent).c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, handle_->limit_ms);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error.data());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &sink_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        if (request.max_body)
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &watch_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers_ended);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 90L);
        // A kept-alive connection the server may close just as the request
        // goes out is no place for one that must not be sent twice: it takes
        // a connection of its own, and the handshake that costs.
        if (!repeatable) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &watch_prereq);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &watch);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &watch);
        if (handle_->ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, handle_->ca_file->c_str());
        if (token_) headers.add("Authorization: Bearer " + *token_);
        headers.add("Expect:");
        if (!request.accept.empty()) headers.add("Accept: " + request.accept);
        switch (method) {
            case Method::Get:
                curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
                break;
            case Method::Delete:
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
            case Method::Post:
                curl_easy_setopt(curl, CURLOPT_POST, 1L);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "");
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(body ? body->size() : 0));
                // libcurl names a form type for every POST; a bodiless one has none.
                headers.add(body ? "Content-Type: application/json" : "Content-Type:");
                break;
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
        CURLcode rc = curl_easy_perform(curl);
        if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return std::unexpected(Error::too_large(request.max_body.value_or(0)));
        // The server was reached and may have carried the request out, so
        // this is no unreachable server: the command that sent it decides
        // what a second copy would do. (libcurl's own texts, "Empty reply
        // from server" or a failure to connect to a server that is up, would
        // not say what happened.)
        if (watch.refused || rc == CURLE_GOT_NOTHING)
            return std::unexpected(Error::answer_lost("the connection closed after the request went out"));
        if (rc == CURLE_PARTIAL_FILE) return std::unexpected(Error::answer_lost("the answer was cut off"));
        if (rc != CURLE_OK) {
            std::string text =
                handle_->error[0] ? std::string(handle_->error.data()) : curl_easy_strerror(rc);
            return std::unexpected(Error::offline(std::move(text)));
        }
        if (!headers_ended) return std::unexpected(Error::answer_lost("the answer was cut off"));
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (status >= 300 && status < 400 && location && redirects < cloud_redirect_limit) {
            if (same_server(url, location)) {
                url = location;
                // As browsers do: 303 always, and 301/302 of a POST, go on as a bodiless GET.
                if (status == 303 || ((status == 301 || status == 302) && method == Method::Post)) {
                    method = Method::Get;
                    body.reset();
                }
                continue;
            }
        }
        return HttpReply{status, text::utf8_lossy(received)};
    }
}

Error cloud_status_error(const HttpReply& reply) {
    auto server = reply_from_text<ServerError>(reply.body);
    if (!server) return Error::cloud("the server answered " + status_line(reply.status));
    const std::string& code = server->code;
    if (code == "invalid") return Error::invalid(server->message);
    if (code == "no_account") return Error::of(ErrorKind::NoAccount);
    if (code == "account_exists") return Error::of(ErrorKind::AccountExists);
    if (code == "bad_credentials") return Error::of(ErrorKind::BadCredentials);
    if (code == "too_many_attempts") return Error::of(ErrorKind::TooManyAttempts);
    if (code == "registration_closed") return Error::of(ErrorKind::RegistrationClosed);
    if (code == "unauthorized" || code == "device_revoked") return Error::of(ErrorKind::DeviceRevoked);
    return Error::cloud(server->message);
}

Result<std::string> cloud_send(CloudClient& client, const CloudRequest& request) {
    auto reply = TRY(client.transfer(request));
    if (reply.status >= 200 && reply.status <= 299) return std::move(reply.body);
    return std::unexpected(cloud_status_error(reply));
}

}  // namespace kelvo::cloud
