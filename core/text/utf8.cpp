#include "core/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelvo::text {

namespace {

bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            if ((chunk & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return false;
            unsigned char c1 = s[i + 1];
            if (c == 0xE0 && c1 < 0xA0) return false;  // overlong
            if (c == 0xED && c1 > 0x9F) return false;  // surrogate
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return false;
            unsigned char c1 = s[i + 1];
            if (c == 0xF0 && c1 < 0x90) return false;  // overlong
            if (c == 0xF4 && c1 > 0x8F) return false;  // above U+10FFFF
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

Utf8Step utf8_decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need;
    char32_t c;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return {U'\uFFFD', 1, false};
    }
    // An ill-formed sequence is replaced as one unit up to the first byte that
    // does not continue it, the usual "maximal subpart" rule.
    std::size_t i = 1;
    for (; i < need; ++i) {
        if (i >= left || !continuation(byte(i))) return {U'\uFFFD', i, false};
        char32_t next = (c << 6) | (byte(i) & 0x3F);
        // Reject overlong forms, surrogates and values past U+10FFFF as soon as
        // the second byte shows them.
        if (i == 1) {
            if (need == 3 && ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) > 0x9F)))
                return {U'\uFFFD', 1, false};
            if (need == 4 && ((b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) > 0x8F)))
                return {U'\uFFFD', 1, false};
        }
        c = next;
    }
    if (c < min) return {U'\uFFFD', need, false};
    return {c, need, true};
}

std::size_t utf8_previous_start(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    std::size_t steps = 0;
    while (start > 0 && steps < 3 && continuation(static_cast<unsigned char>(text[start]))) {
        --start;
        ++steps;
    }
    // Only accept the lead byte if it really spans up to end; otherwise the
    // last byte stands alone.
    Utf8Step step = utf8_decode_at(text, start);
    if (start + step.length == end) return start;
    return end - 1;
}

std::string_view utf8_fit(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // The limit falls inside a character when a well-formed one starts up
    // to three bytes before it and runs past it; an ill-formed byte stands
    // alone and is cut where the limit falls.
    std::size_t lead = bytes;
    for (int steps = 0; lead > 0 && steps < 3 && continuation(static_cast<unsigned char>(text[lead]));
         ++steps)
        --lead;
    if (lead < bytes) {
        const Utf8Step step = utf8_decode_at(text, lead);
        if (step.valid && lead + step.length > bytes) return text.substr(0, lead);
    }
    return text.substr(0, bytes);
}

void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        Utf8Step step = utf8_decode_at(bytes, at);
        if (step.valid)
            out.append(bytes.substr(at, step.length));
        else
            utf8_append(out, U'\uFFFD');
        at += step.length;
    }
    return out;
}

}  // namespace kelvo::text
