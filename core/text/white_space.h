#pragma once
// White space as the Unicode White_Space property defines it: tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Nothing else counts
// (U+200B and U+FEFF are not white space).

#include <string_view>

namespace kelvo::text {

bool text_is_white_space(char32_t c);

// The text without white space at either end (a view into the argument).
std::string_view text_trim(std::string_view text);
std::string_view text_trim_start(std::string_view text);
std::string_view text_trim_end(std::string_view text);

// True when any character of the text is white space.
bool text_has_white_space(std::string_view text);

}  // namespace kelvo::text
