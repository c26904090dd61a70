/*
 * Cleans a list of tags in one pass, comparing lower-case forms to find repeats while keeping the
 * first spelling.
 */
#include "core/text/tags.h"

#include <algorithm>

#include "core/text/case.h"
#include "core/text/white_space.h"

namespace kelvo::text {

std::vector<std::string> tags_normalize(const std::vector<std::string>& tags) {
    std::vector<std::string> kept;
    std::vector<std::string> seen;  // lower-case forms of the kept tags
    for (const std::string& tag : tags) {
        std::string_view trimmed = text_trim(tag);
        if (trimmed.empty()) continue;
        std::string lower = text_lowercase(trimmed);
        // A linear search through the kept tags, so the cost grows with the square of their
        // number.
        if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
        seen.push_back(std::move(lower));
        kept.emplace_back(trimmed);
    }
    return kept;
}

}  // namespace kelvo::text
