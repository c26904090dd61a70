#include "core/text/case.h"

#include <cstdint>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace kelvo::text {

namespace {

// ICU works on UTF-16; ill-formed input bytes become U+FFFD.
std::u16string to_utf16(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                         static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::u16string lower16(std::string_view text) {
    const std::u16string source = to_utf16(text);
    if (source.empty()) return {};
    // Full mappings may grow the text; the first try has room for most.
    std::u16string out(source.size() + source.size() / 2 + 4, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        // "" is the root locale; a null locale would be the process default,
        // and a Turkish default would change what I becomes.
        std::int32_t length = u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), source.data(),
                                           static_cast<std::int32_t>(source.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return source;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return source;
}

}  // namespace

std::string text_lowercase(std::string_view text) {
    const std::u16string lower = lower16(text);
    std::string out(lower.size() * 3, '\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, lower.data(),
                       static_cast<std::int32_t>(lower.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

bool text_order_lowercase(std::string_view a, std::string_view b) {
    const std::u16string la = lower16(a);
    const std::u16string lb = lower16(b);
    // Code point order, not UTF-16 unit order: it is what a UTF-8 byte
    // comparison gives, with supplementary characters after U+FFFF.
    return u_strCompare(la.data(), static_cast<std::int32_t>(la.size()), lb.data(),
                        static_cast<std::int32_t>(lb.size()), true) < 0;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace kelvo::text
