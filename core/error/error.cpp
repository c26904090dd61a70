/*
 * Turns an Error into the forms the program shows or passes on: a message, a stable code, an
 * optional detail and a debug text. One constant table, indexed by ErrorKind, holds the wording,
 * and the functions fill in the payload that the Error carries. The payload is a number for two
 * kinds and text for the others that have one, while Io and Data may add an OS code or a JSON
 * position. error_body_of gathers code, message and detail into one value.
 */
#include "core/error/error.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace kelvo {

namespace {

// Decides what error_detail returns, independently of the message: NotFound puts its payload into
// the message but has no detail.
enum class Detail { None, Text, TextIfAny };

struct KindInfo {
    std::string_view name;
    std::string_view code;
    std::string_view message;  // "{}" marks where the payload goes
    Detail detail;
};

// Rows must stand in the order of ErrorKind, since info looks them up by position. One row too
// many fails to compile, but swapped rows would compile and give kinds each other's texts, and a
// row left out would shift those after it.
constexpr std::array<KindInfo, error_kind_count> kinds{{
    {"NotFound", "not_found", "{} not found", Detail::None},
    {"Invalid", "invalid", "{}", Detail::None},
    {"InUse", "in_use", "{}", Detail::None},
    {"PortInUse", "port_in_use", "port {} on this computer is in use", Detail::None},
    {"KeyExists", "key_exists", "this key is already in the keychain as \"{}\"", Detail::Text},
    {"VaultDecrypt", "vault_decrypt", "the vault could not be decrypted: wrong key or damaged file",
     Detail::None},
    {"VaultFormat", "vault_format", "the vault file has an unsupported format", Detail::None},
    {"VaultKeyMissing", "vault_key_missing", "the vault exists but its key file is missing", Detail::None},
    {"KeyStore", "key_store", "secure key storage error: {}", Detail::Text},
    {"VaultUnavailable", "vault_unavailable", "the vault is not available: {}", Detail::TextIfAny},
    {"Connect", "connect", "could not connect: {}", Detail::Text},
    {"Timeout", "timeout", "connection timed out", Detail::None},
    {"HostKeyRejected", "host_key_rejected", "the server host key was not accepted", Detail::None},
    {"AuthFailed", "auth_failed", "authentication failed", Detail::None},
    {"Cancelled", "cancelled", "cancelled", Detail::None},
    {"SessionClosed", "session_closed", "the session is closed", Detail::None},
    {"KeyEncrypted", "key_encrypted", "the private key is protected by a passphrase", Detail::None},
    {"Key", "key", "key error: {}", Detail::Text},
    {"Sftp", "sftp", "file transfer error: {}", Detail::Text},
    {"NoSuchFile", "no_such_file", "no such file or directory", Detail::None},
    {"PermissionDenied", "permission_denied", "permission denied", Detail::None},
    {"AlreadyExists", "already_exists", "\"{}\" already exists", Detail::Text},
    {"Conflict", "conflict", "the file changed on the server after it was opened", Detail::None},
    {"TooLarge", "too_large", "the file is too large to edit ({} bytes)", Detail::None},
    {"NotText", "not_text", "the file is not text", Detail::None},
    {"KeyNotAccepted", "key_not_accepted", "the server did not accept the new key", Detail::None},
    {"Remote", "remote", "the command failed on the server: {}", Detail::Text},
    {"Offline", "offline", "the cloud server could not be reached: {}", Detail::Text},
    {"AnswerLost", "answer_lost", "the cloud server was reached, but its answer was lost: {}", Detail::Text},
    {"NotSignedIn", "not_signed_in", "this vault is not signed in to a cloud account", Detail::None},
    {"BadCredentials", "bad_credentials", "the account name or master password is wrong", Detail::None},
    {"NoAccount", "no_account", "there is no account with this e-mail", Detail::None},
    {"AccountExists", "account_exists", "an account with this name already exists", Detail::None},
    {"RegistrationClosed", "registration_closed", "new accounts are not accepted on this server",
     Detail::None},
    {"TooManyAttempts", "too_many_attempts", "too many failed attempts; try again later", Detail::None},
    {"DeviceRevoked", "device_revoked", "cloud access was revoked for this device", Detail::None},
    {"InsecureServer", "insecure_server", "the server address must use https", Detail::None},
    {"Cloud", "cloud", "cloud error: {}", Detail::Text},
    {"Update", "update", "the app could not be updated: {}", Detail::Text},
    {"Ssh", "ssh", "ssh error: {}", Detail::Text},
    {"Io", "io", "i/o error: {}", Detail::Text},
    {"Data", "data", "data error: {}", Detail::Text},
}};

// Does no range check, so the kind must be a declared enumerator.
const KindInfo& info(ErrorKind kind) {
    return kinds[static_cast<std::size_t>(kind)];
}

// These kinds keep their payload in number() and leave text() empty. A new kind with a number must
// be added here, or its message would be filled from the empty text.
bool carries_number(ErrorKind kind) {
    return kind == ErrorKind::PortInUse || kind == ErrorKind::TooLarge;
}

// Derived from the message, so it needs no list of its own: true for KeyExists, false for Timeout,
// which has no "{}", and false for PortInUse, whose "{}" takes a number.
bool carries_text(ErrorKind kind) {
    return info(kind).message.find("{}") != std::string_view::npos && !carries_number(kind);
}

void append_debug_string(std::string& out, std::string_view text) {
    out += '"';
    // Unsigned, so bytes from 0x80 up are not taken for control characters and multi-byte UTF-8
    // passes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

std::string JsonError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

Error Error::io_errno(int os_code) {
    Error error(ErrorKind::Io, fmt::format("{} (os error {})", std::strerror(os_code), os_code));
    // Kept beside the text because error_debug prints the bare code, and a nonzero value is what
    // sets this error apart from one made by Error::io.
    error.os_code_ = os_code;
    return error;
}

Error Error::data(JsonError fault) {
    // The text must be built before the fault is moved from below. It has the position worked into
    // it; the stored fault keeps message, line and column apart for error_debug.
    Error error(ErrorKind::Data, fault.text());
    error.json_ = std::move(fault);
    return error;
}

std::string_view error_code(ErrorKind kind) {
    return info(kind).code;
}

std::string_view error_kind_name(ErrorKind kind) {
    return info(kind).name;
}

// Joins the parts around the first "{}" by hand, so braces inside a payload are plain text. Port
// 22 gives "port 22 on this computer is in use".
std::string error_message(const Error& error) {
    const KindInfo& kind = info(error.kind());
    auto hole = kind.message.find("{}");
    if (hole == std::string_view::npos) return std::string(kind.message);
    std::string out(kind.message.substr(0, hole));
    if (carries_number(error.kind()))
        out += std::to_string(error.number());
    else
        out += error.text();
    out += kind.message.substr(hole + 2);
    return out;
}

std::optional<std::string> error_detail(const Error& error) {
    switch (info(error.kind()).detail) {
        case Detail::None:
            return std::nullopt;
        case Detail::Text:
            return error.text();
        case Detail::TextIfAny:
            // An empty reason counts as no detail here, whereas a Detail::Text kind returns its
            // text even when empty.
            if (error.text().empty()) return std::nullopt;
            return error.text();
    }
    return std::nullopt;
}

// The code is a view into the constant table and so outlives the error; message and detail are
// strings of their own.
ErrorBody error_body_of(const Error& error) {
    return {error_code(error.kind()), error_message(error), error_detail(error)};
}

// Picks the payload by kind, and the order of the branches matters: the messages of Data and Io
// contain "{}" too, so carries_text has to come after them or they would print as plain quoted
// text. Examples are PortInUse(22), NotFound("host"), Io(Os { code: 2 }) and Data(Error("bad",
// line: 1, column: 4)).
std::string error_debug(const Error& error, bool expanded) {
    std::string out(error_kind_name(error.kind()));
    std::string payload;
    if (carries_number(error.kind())) {
        payload = std::to_string(error.number());
    } else if (error.kind() == ErrorKind::Data) {
        const JsonError& fault = error.json();
        payload = "Error(";
        append_debug_string(payload, fault.message);
        payload += fmt::format(", line: {}, column: {})", fault.line, fault.column);
    } else if (error.kind() == ErrorKind::Io && error.os_code() != 0) {
        // An Io error without an OS code falls through to the quoted text.
        payload = fmt::format("Os {{ code: {} }}", error.os_code());
    } else if (carries_text(error.kind())) {
        append_debug_string(payload, error.text());
    } else {
        // Without a payload the bare name is the result, expanded or not.
        return out;
    }
    if (expanded)
        out += "(\n    " + payload + ",\n)";
    else
        out += "(" + payload + ")";
    return out;
}

}  // namespace kelvo
