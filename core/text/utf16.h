#pragma once

#include <string>
#include <string_view>

namespace kelvo::text {

// Little-endian UTF-16 code units as UTF-8: a pair of surrogates becomes one
// character, an unpaired surrogate U+FFFD, and an odd last byte is dropped.
// NUL units stay, as the callers give them meaning.
std::string utf16le_text(std::string_view bytes);

}  // namespace kelvo::text
