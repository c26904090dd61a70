#pragma once

#include <string_view>
#include <vector>

namespace kelvo::text {

// Lines end at "\n" with a "\r" before it dropped; no empty line after a
// final "\n". Remote output arrives with either line end.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace kelvo::text
