#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <string_view>

namespace kelvo::json {

bool utf8_valid(std::string_view bytes);

}  // namespace kelvo::json
