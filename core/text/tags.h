#pragma once

#include <string>
#include <vector>

namespace kelvo::text {

// Each tag trimmed of white space; empty tags dropped; a tag dropped when its
// lower-case form equals that of an earlier kept one. The first spelling and
// the order are kept.
std::vector<std::string> tags_normalize(const std::vector<std::string>& tags);

}  // namespace kelvo::text
