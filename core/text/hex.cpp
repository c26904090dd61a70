/*
 * Turns bytes into lower-case hex digits and back, with hex_encode built on hex_append; decoding
 * gives all the bytes or none.
 */
#include "core/text/hex.h"

namespace kelvo::text {

void hex_append(std::string& out, std::span<const std::uint8_t> bytes) {
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // The high half comes first: 0xA5 gives 'a', then '5'.
        out += hex_lower[b >> 4];
        out += hex_lower[b & 0xF];
    }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex_append(out, bytes);
    return out;
}

std::optional<std::string> hex_decode(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(digits.size() / 2);
    for (std::size_t at = 0; at < digits.size(); at += 2) {
        const int high = hex_value(digits[at]);
        const int low = hex_value(digits[at + 1]);
        // Checked before combining, since -1 would otherwise be mixed into a byte.
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

}  // namespace kelvo::text
