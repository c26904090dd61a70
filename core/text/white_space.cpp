/*
 * Classifies single code points and applies that test to UTF-8 text, decoding forward from the
 * start or backward from the end.
 */
#include "core/text/white_space.h"

#include "core/text/utf8.h"

namespace kelvo::text {

bool text_is_white_space(char32_t c) {
    // The controls 0x1C to 0x1F don't count.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view text_trim_start(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        Utf8Step step = utf8_decode_at(text, at);
        if (!step.valid || !text_is_white_space(step.c)) break;
        at += step.length;
    }
    return text.substr(at);
}

// Steps back one whole character at a time: for "a" and U+00A0, end goes from 3 to 1, never to 2,
// which would split the character. An ill-formed sequence stops the walk and stays.
std::string_view text_trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = utf8_previous_start(text, end);
        Utf8Step step = utf8_decode_at(text, start);
        if (!step.valid || start + step.length != end || !text_is_white_space(step.c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view text_trim(std::string_view text) {
    // If all of it is white space, the first trim leaves an empty view and the second has nothing
    // to do.
    return text_trim_end(text_trim_start(text));
}

bool text_has_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        Utf8Step step = utf8_decode_at(text, at);
        if (step.valid && text_is_white_space(step.c)) return true;
        at += step.length;
    }
    return false;
}

}  // namespace kelvo::text
