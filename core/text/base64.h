#pragma once
// Base64 (RFC 4648, the standard alphabet) over libsodium's constant-time
// coder: one encoder and one decoder, each sized here so no caller counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::text {

enum class Base64Padding { padded, unpadded };

// The room base64_encode_into needs for `size` bytes: the letters and the
// coder's closing NUL.
std::size_t base64_buffer_size(std::size_t size, Base64Padding padding = Base64Padding::padded);

// Writes the letters and a NUL into `out` (at least base64_buffer_size long)
// and returns the number of letters; for buffers a caller wipes or reuses.
std::size_t base64_encode_into(std::span<char> out, std::span<const std::uint8_t> bytes,
                               Base64Padding padding = Base64Padding::padded);
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Padding padding = Base64Padding::padded);
std::string base64_encode(std::string_view bytes, Base64Padding padding = Base64Padding::padded);

// The room base64_decode_into needs for `letters` characters of text.
constexpr std::size_t base64_decoded_room(std::size_t letters) {
    return letters / 4 * 3 + 3;
}

// Decodes the whole of `text` (padding required, unused bits zero, any
// character of `ignore` skipped) into `out`, at least base64_decoded_room
// long; the number of bytes, or none when any character is refused or
// something other than the ignored characters trails the last group.
std::optional<std::size_t> base64_decode_into(std::span<std::uint8_t> out, std::string_view text,
                                              std::string_view ignore = {});

// The same into a new buffer of the caller's byte container (std::string,
// std::vector<std::uint8_t>, SecretBytes for key material).
template <class Bytes = std::string>
std::optional<Bytes> base64_decode(std::string_view text, std::string_view ignore = {}) {
    Bytes out(base64_decoded_room(text.size()), {});
    auto length = base64_decode_into({reinterpret_cast<std::uint8_t*>(out.data()), out.size()}, text, ignore);
    if (!length) return std::nullopt;
    out.resize(*length);
    return out;
}

}  // namespace kelvo::text
