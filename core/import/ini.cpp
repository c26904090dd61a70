/*
 * Reads ini text in one pass, where the last section pushed is the one that collects entries, and
 * looks values up by a linear search. Nothing is unescaped here; that is left to the code that
 * uses the sections.
 */
#include "core/import/ini.h"

#include "core/text/lines.h"
#include "core/text/white_space.h"

namespace kelvo::imports {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

std::vector<IniSection> ini_sections(std::string_view text) {
    std::vector<IniSection> sections;
    for (std::string_view line : text::text_lines(text)) {
        // Files glued together keep a mark at the start of each part.
        while (line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
        line = text::text_trim(line);
        if (line.empty() || line.front() == ';') continue;
        // Tested before the search for "=", so "[a]=[b]" opens a section named "a]=[b". The name
        // keeps blanks inside the brackets.
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            sections.push_back(IniSection{std::string(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || sections.empty()) continue;
        sections.back().entries.emplace_back(std::string(text::text_trim(line.substr(0, equals))),
                                             std::string(text::text_trim(line.substr(equals + 1))));
    }
    return sections;
}

std::optional<std::string_view> ini_value(const IniSection& section, std::string_view key) {
    for (const auto& [name, value] : section.entries) {
        if (name != key) continue;
        std::string_view trimmed = text::text_trim(value);
        // A blank first match ends the search: a later entry with the same key is not tried.
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    return std::nullopt;
}

}  // namespace kelvo::imports
