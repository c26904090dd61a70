/*
 * Cuts probe output into words, numbers and a first line. The splitter returns views into the
 * caller's text, which must outlive them, while the first line comes back as an owned copy. Text
 * that is no number gives nullopt, so it cannot be mistaken for a real 0.
 */
#include "core/probes/probe_text.h"

#include "core/text/lines.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::probes {

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    std::size_t start = std::string_view::npos;
    while (at < text.size()) {
        auto step = text::utf8_decode_at(text, at);
        if (text::text_is_white_space(step.c)) {
            if (start != std::string_view::npos) parts.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
        at += step.length;
    }
    if (start != std::string_view::npos) parts.push_back(text.substr(start));
    return parts;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, since unsigned overflow would wrap silently. After
        // 1844674407370955161, digit 5 passes and gives UINT64_MAX; digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string first_line_trimmed(std::string_view text) {
    auto lines = text::text_lines(text);
    if (lines.empty()) return {};
    return std::string(text::text_trim(lines.front()));
}

}  // namespace kelvo::probes
