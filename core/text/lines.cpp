/*
 * Splits text into views of the caller's buffer, which must outlive the returned lines.
 */
#include "core/text/lines.h"

namespace kelvo::text {

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without "\n" keeps its "\r": "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace kelvo::text
