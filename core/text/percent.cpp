/*
 * Writes and reads percent escapes one byte at a time. Both decoders use the same escape reader
 * and differ in what they do when it finds none: one copies the '%' through, the other gives up
 * the whole text.
 */
#include "core/text/percent.h"

#include "core/text/hex.h"

namespace kelvo::text {

namespace {

// The byte an escape at text[at] stands for; none when text[at] starts none.
std::optional<char> escape_at(std::string_view text, std::size_t at) {
    // The index at + 2 is that of the second digit, so a text ending in "%4" has no escape here.
    if (text[at] != '%' || at + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[at + 1]);
    const int low = hex_value(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<char>(high * 16 + low);
}

}  // namespace

void percent_append(std::string& out, unsigned char byte) {
    out += '%';
    out += hex_upper[byte >> 4];
    out += hex_upper[byte & 0xF];
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (const auto byte = escape_at(text, at)) {
            out += *byte;
            // Passes the two digits; decoded bytes are not scanned again, so "%2541" gives "%41".
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            out += text[at];
            continue;
        }
        const auto byte = escape_at(text, at);
        if (!byte) return std::nullopt;
        out += *byte;
        at += 2;
    }
    return out;
}

}  // namespace kelvo::text
