#pragma once
// A string literal usable as a template argument, so that a command's name, an
// argument's key and a body's message are written once, in the table itself.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kelvo::app::commands {

template <std::size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

}  // namespace kelvo::app::commands
