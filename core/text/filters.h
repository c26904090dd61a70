#pragma once
// Character filters and checks for texts that come from outside before they
// are stored or sent on. The filters walk the characters, build a new text and
// stop once `limit` characters have been produced; dropped characters do not
// count.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::text {

// White space becomes '-'; ASCII letters, digits, '-', '_', '.', '@' stay;
// everything else is dropped.
std::string key_comment_sanitize(std::string_view text, std::size_t limit);

// Control characters (U+0000–U+001F, U+007F–U+009F) are dropped.
std::string strip_control_chars(std::string_view text, std::size_t limit);

// Whether the text holds one of those control characters (a NUL included).
bool text_has_control(std::string_view text);

}  // namespace kelvo::text
