/*
 * Parses and filters short texts without keeping any state, so no call depends on an earlier one.
 * Input is scanned through views, and a result is copied into its own string, so nothing returned
 * points into the caller's buffer.
 */
#include "core/ssh/text_helpers.h"

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::ssh {
namespace {

// Takes a whole code point: cut down to a byte, U+0161 would pass as the letter a.
bool ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Each end is stripped on its own, with no check that the marks pair up, so nested quotes such as
// "'arch'" lose both layers.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and the last line would be read again
        // forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::text_trim(line);
        // The size test must come before the index. Requiring "=" right after the key keeps ID
        // from matching ID_LIKE=debian.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        // Trimmed outside the quotes first, so that they stand at the ends, then inside them. A
        // value of ' ' ends up empty and the search goes on.
        std::string_view value = text::text_trim(strip_quotes(text::text_trim(line.substr(key.size() + 1))));
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::string os_name_macos() {
    return "macOS";
}

std::optional<std::string> import_field(const std::map<std::string, std::string>& fields,
                                        std::string_view name) {
    auto found = fields.find(std::string(name));
    if (found == fields.end()) return std::nullopt;
    std::string_view value = text::text_trim(found->second);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<std::uint16_t> import_port(std::string text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value never exceeds 655359 and a long run of digits cannot
        // overflow it. Leading zeros pass: 00022 gives 22.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::vector<std::string> include_resolve_none(std::string_view) {
    return {};
}

bool key_text_charset_ok(std::string_view text, std::string_view allowed) {
    if (text.empty()) return false;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative; the cast makes the range test
        // below work.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return false;
        if (!ascii_alnum(byte) && allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::string key_comment_sanitize(std::string_view comment) {
    std::string out;
    // Moves on by the decoded length, which must be at least one even for invalid bytes, or the
    // loop would not end.
    for (std::size_t at = 0; at < comment.size();) {
        auto step = text::utf8_decode_at(comment, at);
        at += step.length;
        if (step.valid && text::text_is_white_space(step.c))
            out += '-';
        else if (step.valid &&
                 (ascii_alnum(step.c) || step.c == '-' || step.c == '_' || step.c == '.' || step.c == '@'))
            out += static_cast<char>(step.c);
    }
    return out;
}

}  // namespace kelvo::ssh
