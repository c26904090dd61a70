/*
 * Fits libsodium's Base64 coder to spans and strings. Encoding sizes a buffer, lets the coder
 * write letters and a closing NUL, and reports the letters alone; decoding succeeds only when the
 * whole text was consumed.
 */
#include "core/text/base64.h"

#include <sodium.h>

#include <string>

namespace kelvo::text {

namespace {

int variant_of(Base64Padding padding) {
    return padding == Base64Padding::padded ? sodium_base64_VARIANT_ORIGINAL
                                            : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}

}  // namespace

// The coder's length includes the NUL: two bytes, padded, need 4 letters and 1 more, so 5.
std::size_t base64_buffer_size(std::size_t size, Base64Padding padding) {
    return sodium_base64_encoded_len(size, variant_of(padding));
}

std::size_t base64_encode_into(std::span<char> out, std::span<const std::uint8_t> bytes,
                               Base64Padding padding) {
    // The coder aborts the process on a short buffer; the size is ours to get right.
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant_of(padding));
    return base64_buffer_size(bytes.size(), padding) - 1;
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Padding padding) {
    // The string first has room for the NUL, then shrinks to the letters.
    std::string out(base64_buffer_size(bytes.size(), padding), '\0');
    out.resize(base64_encode_into(out, bytes, padding));
    return out;
}

std::string base64_encode(std::string_view bytes, Base64Padding padding) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, padding);
}

std::optional<std::size_t> base64_decode_into(std::span<std::uint8_t> out, std::string_view text,
                                              std::string_view ignore) {
    // The ignore set is a C string to the coder; an empty one means none.
    const std::string ignored(ignore);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the coder stops at a character it can't use and may still report
    // success. Comparing end with the end of the text is what refuses "Zm9v!", where it stops at
    // the '!'.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(),
                          ignore.empty() ? nullptr : ignored.c_str(), &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    return length;
}

}  // namespace kelvo::text
