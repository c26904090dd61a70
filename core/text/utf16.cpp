/*
 * Joins surrogate pairs into single code points, which utf8_append then encodes.
 */
#include "core/text/utf16.h"

#include "core/text/utf8.h"

namespace kelvo::text {

std::string utf16le_text(std::string_view bytes) {
    auto unit_at = [&](std::size_t i) {
        // Without the unsigned casts a low byte of 0x80 or more could sign-extend over the high
        // byte.
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const std::size_t units = bytes.size() / 2;
    std::string text;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = unit_at(i);
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && unit_at(i + 1) >= 0xDC00 &&
            unit_at(i + 1) <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00);
            // The low half is used up; read again it would add a U+FFFD.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            c = U'\uFFFD';
        }
        utf8_append(text, c);
    }
    return text;
}

}  // namespace kelvo::text
