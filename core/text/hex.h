#pragma once
// Hexadecimal digits: one table each way, for ids, digests, escapes and keys.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::text {

inline constexpr std::string_view hex_lower = "0123456789abcdef";
inline constexpr std::string_view hex_upper = "0123456789ABCDEF";

// The digit's value, either case; -1 for any other character.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case digits per byte, high half first.
void hex_append(std::string& out, std::span<const std::uint8_t> bytes);
std::string hex_encode(std::span<const std::uint8_t> bytes);

// The bytes of an even run of digits in either case; none for an odd length
// or any other character.
std::optional<std::string> hex_decode(std::string_view digits);

}  // namespace kelvo::text
