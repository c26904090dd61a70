#pragma once
// Letter case without regard to language: the full lower-case mapping of the
// Unicode character database in the root locale (U+0130 becomes i + U+0307,
// a word-final capital sigma becomes U+03C2). No case folding (U+00DF stays),
// no accents removed, no collation.

#include <string>
#include <string_view>

namespace kelvo::text {

std::string text_lowercase(std::string_view text);

// True when the lower-cased a is strictly smaller than the lower-cased b as
// UTF-8 bytes (the same as code point order). Texts equal but for case give
// false both ways, so a stable sort keeps their order.
bool text_order_lowercase(std::string_view a, std::string_view b);

// Only A-Z lowered, every other byte kept: for names the network compares
// this way (host names, hex digits, scheme names).
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace kelvo::text
