/*
 * Converts registry values both ways: stored bytes to UTF-8 text according to the value's type,
 * and UTF-8 text to a string value holding UTF-16 bytes. Reading drops trailing NULs and writing
 * adds none. A type without a text form and a DWORD of the wrong size both read as empty text,
 * just like an empty string.
 */
#include "core/import/registry_value.h"

#include <fmt/format.h>

#include "core/text/utf16.h"
#include "core/text/utf8.h"

namespace kelvo::imports {

namespace {

std::string string_text(const std::vector<std::uint8_t>& data) {
    std::string text = text::utf16le_text({reinterpret_cast<const char*>(data.data()), data.size()});
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

std::string registry_value_text(const RegistryValue& value) {
    switch (value.type) {
        case RegistryType::String:
        case RegistryType::ExpandString:
            return string_text(value.data);
        case RegistryType::MultiString: {
            std::string text = string_text(value.data);
            // The list's terminator went with the trailing NULs, so just the separators are left:
            // "a\0b\0\0" becomes "a\nb".
            for (char& c : text)
                if (c == '\0') c = '\n';
            return text;
        }
        case RegistryType::Dword:
        case RegistryType::DwordBigEndian: {
            if (value.data.size() != 4) return {};
            const auto& b = value.data;
            // Bytes 16 00 00 00 give 22 as Dword. The top byte is widened first because 0x80 or
            // more, shifted by 24, doesn't fit an int.
            const std::uint32_t number =
                value.type == RegistryType::Dword
                    ? b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24)
                    : b[3] | (b[2] << 8) | (b[1] << 16) | (static_cast<std::uint32_t>(b[0]) << 24);
            return fmt::format("{}", number);
        }
        case RegistryType::Binary:
        case RegistryType::Qword:
        case RegistryType::Other:
            break;
    }
    return {};
}

RegistryValue registry_string_value(std::string name, std::string_view text) {
    RegistryValue value{std::move(name), RegistryType::String, {}};
    for (std::size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        at += step.length;
        char32_t c = step.c;
        auto unit = [&](char32_t u) {
            value.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
            value.data.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
        };
        // U+1F600 less 0x10000 is 0xF600: the upper ten bits give 0xD83D, the lower ten 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return value;
}

}  // namespace kelvo::imports
