#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvo::text {

// The text split at runs of white space (Unicode White_Space), no empty words.
std::vector<std::string_view> text_words(std::string_view text);

// The first n characters (Unicode scalar values) of a text.
std::string_view text_first_characters(std::string_view text, std::size_t n);

}  // namespace kelvo::text
