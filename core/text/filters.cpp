#include "core/text/filters.h"

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::text {

namespace {

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Calls keep(c) for each character, which gives the character to produce or
// nothing (0) to drop it; stops at `limit` produced.
template <class Keep>
std::string filter(std::string_view text, std::size_t limit, Keep keep) {
    std::string out;
    std::size_t produced = 0;
    for (std::size_t at = 0; at < text.size() && produced < limit;) {
        auto step = utf8_decode_at(text, at);
        at += step.length;
        if (char32_t c = keep(step.c)) {
            utf8_append(out, c);
            ++produced;
        }
    }
    return out;
}

}  // namespace

std::string key_comment_sanitize(std::string_view text, std::size_t limit) {
    return filter(text, limit, [](char32_t c) -> char32_t {
        if (text_is_white_space(c)) return U'-';
        const bool kept = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
                          c == U'-' || c == U'_' || c == U'.' || c == U'@';
        return kept ? c : 0;
    });
}

std::string strip_control_chars(std::string_view text, std::size_t limit) {
    return filter(text, limit, [](char32_t c) -> char32_t {
        // U+0000 itself is a control character and so never needs to be produced.
        return is_control(c) ? 0 : c;
    });
}

bool text_has_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto step = utf8_decode_at(text, at);
        if (is_control(step.c)) return true;
        at += step.length;
    }
    return false;
}

}  // namespace kelvo::text
