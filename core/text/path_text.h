#pragma once
// Paths are bytes, here and on servers; the page holds texts. A path that is
// valid UTF-8 without NUL travels as it is. Any other is sent with each byte
// that is not part of a well-formed character, and each NUL, written as NUL
// and two lower-case hex digits: no real path holds NUL, so the two forms
// never meet, and every path argument takes both.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::text {

// Whether the bytes travel as they are.
bool path_is_plain(std::string_view bytes);
// The text the page gets for a path, and sends back for it.
std::string path_text(std::string_view bytes);
// The bytes a path text stands for; Invalid for a NUL that starts no escape
// and for an escaped NUL, which no path can hold.
Result<std::string> path_bytes(std::string_view text);

}  // namespace kelvo::text
