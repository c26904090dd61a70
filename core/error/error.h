#pragma once
// The program's one failure type. Every fallible operation returns Result<T>;
// nothing is thrown across a module boundary.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo {

// Declaration order is part of the contract: the code table follows it.
enum class ErrorKind : std::uint8_t {
    NotFound,
    Invalid,
    InUse,
    PortInUse,
    KeyExists,
    VaultDecrypt,
    VaultFormat,
    VaultKeyMissing,
    KeyStore,
    VaultUnavailable,
    Connect,
    Timeout,
    HostKeyRejected,
    AuthFailed,
    Cancelled,
    SessionClosed,
    KeyEncrypted,
    Key,
    Sftp,
    NoSuchFile,
    PermissionDenied,
    AlreadyExists,
    Conflict,
    TooLarge,
    NotText,
    KeyNotAccepted,
    Remote,
    Offline,
    AnswerLost,
    NotSignedIn,
    BadCredentials,
    NoAccount,
    AccountExists,
    RegistrationClosed,
    TooManyAttempts,
    DeviceRevoked,
    InsecureServer,
    Cloud,
    Update,
    Ssh,
    Io,
    Data,
};

inline constexpr int error_kind_count = static_cast<int>(ErrorKind::Data) + 1;

// A JSON reading or writing fault. line 0 means the fault has no position
// (it was found in an already parsed value, or while writing).
struct JsonError {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    // "message at line L column C", or the message alone without a position.
    std::string text() const;

    bool operator==(const JsonError&) const = default;
};

class Error {
  public:
    static Error not_found(std::string_view word) { return {ErrorKind::NotFound, std::string(word)}; }
    static Error invalid(std::string text) { return {ErrorKind::Invalid, std::move(text)}; }
    static Error in_use(std::string text) { return {ErrorKind::InUse, std::move(text)}; }
    static Error port_in_use(std::uint16_t port) { return {ErrorKind::PortInUse, {}, port}; }
    static Error key_exists(std::string label) { return {ErrorKind::KeyExists, std::move(label)}; }
    static Error key_store(std::string text) { return {ErrorKind::KeyStore, std::move(text)}; }
    static Error vault_unavailable(std::string text) {
        return {ErrorKind::VaultUnavailable, std::move(text)};
    }
    static Error connect(std::string text) { return {ErrorKind::Connect, std::move(text)}; }
    static Error key(std::string text) { return {ErrorKind::Key, std::move(text)}; }
    static Error sftp(std::string text) { return {ErrorKind::Sftp, std::move(text)}; }
    static Error already_exists(std::string name) { return {ErrorKind::AlreadyExists, std::move(name)}; }
    static Error too_large(std::uint64_t size) { return {ErrorKind::TooLarge, {}, size}; }
    static Error remote(std::string text) { return {ErrorKind::Remote, std::move(text)}; }
    static Error offline(std::string text) { return {ErrorKind::Offline, std::move(text)}; }
    // The request reached the cloud server, which may have carried it out,
    // but no whole answer came back.
    static Error answer_lost(std::string text) { return {ErrorKind::AnswerLost, std::move(text)}; }
    static Error cloud(std::string text) { return {ErrorKind::Cloud, std::move(text)}; }
    static Error update(std::string text) { return {ErrorKind::Update, std::move(text)}; }
    // The SSH library's own one-line description of its failure.
    static Error ssh(std::string description) { return {ErrorKind::Ssh, std::move(description)}; }
    // An operating-system failure: the system's message for errno plus " (os error N)".
    static Error io_errno(int os_code);
    // An i/o failure the program raised itself, with its own text.
    static Error io(std::string text) { return {ErrorKind::Io, std::move(text)}; }
    static Error data(JsonError fault);
    // Kinds that carry nothing.
    static Error of(ErrorKind kind) { return {kind, {}}; }

    ErrorKind kind() const { return kind_; }
    // The payload text: word, message, label, reason, name or inner error's text.
    const std::string& text() const { return text_; }
    // The payload number: the port of PortInUse, the size of TooLarge.
    std::uint64_t number() const { return number_; }
    // The operating-system error code of an Io error, 0 when it has none.
    int os_code() const { return os_code_; }
    // The JSON fault of a Data error (empty for other kinds).
    const JsonError& json() const { return json_; }

    bool operator==(const Error&) const = default;

  private:
    Error(ErrorKind kind, std::string text, std::uint64_t number = 0)
        : kind_(kind), text_(std::move(text)), number_(number) {}

    ErrorKind kind_;
    std::string text_;
    std::uint64_t number_ = 0;
    int os_code_ = 0;
    JsonError json_;
};

template <class T>
using Result = std::expected<T, Error>;

// The snake_case code of a kind: a stable external interface.
std::string_view error_code(ErrorKind kind);
// The kind's name as declared ("NotFound"), used by the debug form.
std::string_view error_kind_name(ErrorKind kind);

std::string error_message(const Error& error);
std::optional<std::string> error_detail(const Error& error);

struct ErrorBody {
    std::string_view code;
    std::string message;
    std::optional<std::string> detail;

    bool operator==(const ErrorBody&) const = default;
};

ErrorBody error_body_of(const Error& error);

// Debug form: Kind, or Kind(payload) with the payload's debug form; the expanded
// form puts the payload on its own line, indented by four blanks, with a comma.
std::string error_debug(const Error& error, bool expanded = false);

}  // namespace kelvo

// Unwraps a Result or returns its error from the enclosing function.
#define TRY(...)                                                                              \
    __extension__({                                                                           \
        auto&& kelvo_try_result_ = (__VA_ARGS__);                                             \
        if (!kelvo_try_result_) return std::unexpected(std::move(kelvo_try_result_).error()); \
        std::move(kelvo_try_result_).value();                                                 \
    })
