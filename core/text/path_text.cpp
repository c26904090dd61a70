/*
 * Turns raw path bytes into UTF-8 text and back without loss. Going out, the bytes are walked one
 * decoding step at a time and well-formed characters are copied; coming back, a NUL is the one
 * byte that starts an escape. Neither direction keeps state.
 */
#include "core/text/path_text.h"

#include "core/text/hex.h"
#include "core/text/utf8.h"

namespace kelvo::text {

namespace {

void append_escaped(std::string& out, unsigned char byte) {
    out += '\0';
    out += hex_lower[byte >> 4];
    out += hex_lower[byte & 0xF];
}

}  // namespace

bool path_is_plain(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        // A step must cover at least one byte even when it is not valid, or this loop would not
        // end.
        const Utf8Step step = utf8_decode_at(bytes, at);
        if (!step.valid || step.c == 0) return false;
        at += step.length;
    }
    return true;
}

std::string path_text(std::string_view bytes) {
    if (path_is_plain(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8_decode_at(bytes, at);
        if (step.valid && step.c != 0) {
            out.append(bytes.substr(at, step.length));
        } else {
            // Each byte of the step gets its own escape: a cut-off E2 82 becomes NUL "e2" NUL
            // "82".
            for (std::size_t i = 0; i < step.length; ++i)
                append_escaped(out, static_cast<unsigned char>(bytes[at + i]));
        }
        at += step.length;
    }
    return out;
}

Result<std::string> path_bytes(std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\0') {
            out += text[at];
            continue;
        }
        // The second digit is read only when the first one is good, so neither read passes the end
        // of the text.
        const int high = at + 2 < text.size() ? hex_value(text[at + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[at + 2]) : -1;
        // A NUL byte would end the path early in every call that takes it.
        if (low < 0 || high * 16 + low == 0)
            return std::unexpected(Error::invalid("the path is not well formed"));
        out += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return out;
}

}  // namespace kelvo::text
