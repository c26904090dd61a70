/*
 * Converts UUIDs between text and 16 bytes and makes random ones. Parsing picks the form by length
 * and runs a fast digit reader that only says yes or no; when it fails, a second, slower pass over
 * the text works out the reason. Writing goes through one routine that fills a caller's buffer,
 * which the appending and string-returning functions build on.
 */
#include "core/model/uuid.h"

#include <array>
#include <cstdint>

#include <sodium.h>

#include <fmt/format.h>

#include "core/text/hex.h"

namespace kelvo::model {

namespace {

bool is_hex(char c) {
    return text::hex_value(c) >= 0;
}

bool starts_with_urn(std::string_view text) {
    constexpr std::string_view prefix = "urn:uuid:";
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        // Folds ASCII capitals only, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Digit values by byte; 0xFF for a byte that is no hex digit.
constexpr std::array<std::uint8_t, 256> hex_values = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        int v = text::hex_value(static_cast<char>(c));
        t[static_cast<std::size_t>(c)] = v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
    }
    return t;
}();

// Reads 32 hex digits from text (32 bytes, or 36 with hyphens after the 8th,
// 12th, 16th and 20th digit). Record files hold ids by the thousand, so this
// runs branch-free over a table.
bool read_digits(std::string_view text, bool hyphenated, Uuid& out) {
    static constexpr std::array<std::uint8_t, 16> plain{0,  2,  4,  6,  8,  10, 12, 14,
                                                        16, 18, 20, 22, 24, 26, 28, 30};
    // Offsets of each byte's first digit, stepping over the hyphens at 8, 13, 18 and 23.
    static constexpr std::array<std::uint8_t, 16> grouped{0,  2,  4,  6,  9,  11, 14, 16,
                                                          19, 21, 24, 26, 28, 30, 32, 34};
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // Reads at fixed offsets without a length check, so the caller must pass exactly 32 or 36
    // bytes.
    if (hyphenated && (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-')) return false;
    const auto& at = hyphenated ? grouped : plain;
    unsigned bad = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned hi = hex_values[p[at[i]]];
        unsigned lo = hex_values[p[at[i] + 1]];
        // A digit's value is at most 0x0F and a bad byte gives 0xFF, so the high bits of `bad`
        // stay clear only if all 32 were digits. On failure `out` has still been overwritten.
        bad |= hi | lo;
        out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return (bad & 0xF0) == 0;
}

// Length in bytes of the UTF-8 sequence that starts with lead.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // A stray continuation byte counts as one byte, so the scan still moves on.
    return 1;
}

// Explains why text is not a UUID: the first bad character, then the group
// count, then the first group of the wrong length.
std::string failure_reason(std::string_view text) {
    std::string_view body = text;
    std::size_t offset = 0;
    bool simple = true;
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, text.size() - 2);
        // Kept so that positions refer to the full text: a bad character at 35 inside braces is
        // reported at 36.
        offset = 1;
        simple = false;
    } else if (starts_with_urn(text)) {
        body = text.substr(9);
        offset = 9;
        simple = false;
    }

    std::size_t hyphens = 0;
    std::array<std::size_t, 4> bounds{};
    for (std::size_t i = 0; i < body.size();) {
        char c = body[i];
        if (c == '-') {
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (!is_hex(c)) {
            // Clamped, because a truncated sequence may claim more bytes than the body has left.
            std::size_t len = std::min(utf8_length(static_cast<unsigned char>(c)), body.size() - i);
            return fmt::format("invalid character: found `{}` at {}", body.substr(i, len), offset + i);
        }
        i += utf8_length(static_cast<unsigned char>(c));
    }

    // Without hyphens, plain text is judged by its length, but text in braces or behind the prefix
    // by its group count.
    if (hyphens == 0 && simple) return fmt::format("invalid length: found {}", text.size());
    if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);

    constexpr std::array<std::size_t, 5> starts{0, 9, 14, 19, 24};
    constexpr std::array<std::size_t, 5> lengths{8, 4, 4, 4, 12};
    for (std::size_t g = 0; g < 4; ++g) {
        // With a first group of 7 digits, bounds[0] is 7 instead of 8 and the message says found
        // 7. Groups are checked in order, so the earlier ones are right and the subtraction cannot
        // wrap.
        if (bounds[g] != starts[g + 1] - 1)
            return fmt::format("invalid group length in group {}: expected {}, found {}", g, lengths[g],
                               bounds[g] - starts[g]);
    }
    if (body.size() != 36)
        return fmt::format("invalid group length in group 4: expected 12, found {}", body.size() - starts[4]);
    return "failed to parse a UUID";
}

}  // namespace

std::expected<Uuid, std::string> uuid_parse(std::string_view text) {
    Uuid id;
    bool ok = false;
    // The length is settled before any digit is read, which is what read_digits needs.
    switch (text.size()) {
        case 32:
            ok = read_digits(text, false, id);
            break;
        case 36:
            ok = read_digits(text, true, id);
            break;
        case 38:
            ok = text.front() == '{' && text.back() == '}' && read_digits(text.substr(1, 36), true, id);
            break;
        case 45:
            ok = starts_with_urn(text) && read_digits(text.substr(9), true, id);
            break;
        default:
            break;
    }
    if (ok) return id;
    return std::unexpected(failure_reason(text));
}

void uuid_write(char* out, const Uuid& id) {
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, making 32 digits and 4 hyphens. No terminator is
        // written.
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        *out++ = text::hex_lower[id.bytes[i] >> 4];
        *out++ = text::hex_lower[id.bytes[i] & 0x0F];
    }
}

void uuid_append(std::string& out, const Uuid& id) {
    std::size_t at = out.size();
    out.resize(at + uuid_text_size);
    uuid_write(out.data() + at, id);
}

std::string uuid_to_string(const Uuid& id) {
    std::string out;
    out.reserve(36);
    uuid_append(out, id);
    return out;
}

Uuid uuid_new_v4() {
    // sodium_init is idempotent and thread-safe; randombytes needs it once.
    static const int ready = sodium_init();
    (void)ready;
    Uuid id;
    randombytes_buf(id.bytes.data(), id.bytes.size());
    // Sets the version digit to 4 and the top two bits of byte 8 to 10, so 0xFF becomes 0x4F and
    // 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

}  // namespace kelvo::model
