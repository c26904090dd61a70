#pragma once
// Small UTF-8 steps shared by the text helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::text {

struct Utf8Step {
    char32_t c;          // the character, or U+FFFD for an ill-formed sequence
    std::size_t length;  // bytes taken, at least 1
    bool valid;
};

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valid(std::string_view bytes);

// Decodes the character starting at text[at] (at < text.size()).
Utf8Step utf8_decode_at(std::string_view text, std::size_t at);

// The start of the character that ends just before text[end] (end > 0).
std::size_t utf8_previous_start(std::string_view text, std::size_t end);

void utf8_append(std::string& out, char32_t c);

// The longest start of `text` of at most `bytes` bytes that ends on a
// character's start, for texts cut to a limit of bytes.
std::string_view utf8_fit(std::string_view text, std::size_t bytes);

// The bytes as valid UTF-8: every ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kelvo::text
