/*
 * Converts registry values between their raw bytes and UTF-8 text. Strings are held as UTF-16LE:
 * registry_value_text decodes them, joining surrogate pairs, and registry_string_value encodes
 * them the same way round. Dwords become decimal text, and types without a text form give an empty
 * string.
 */
#include "app/import/registry.h"

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace kelvo::app::import {

namespace {

std::string utf16_text(const std::vector<std::uint8_t>& data) {
    std::vector<char16_t> units;
    units.reserve(data.size() / 2);
    // An odd last byte has no partner and is dropped. Trailing NULs are cut afterwards, but those
    // between strings stay, because the MultiString case turns them into line breaks.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    while (!units.empty() && units.back() == 0) units.pop_back();
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is used up
            // here, so the index moves past it.
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its other half is no character, so U+FFFD takes its place and
            // the text stays valid UTF-8.
            c = U'\uFFFD';
        }
        text::utf8_append(text, c);
    }
    return text;
}

}  // namespace

std::string registry_value_text(const RegistryValue& value) {
    switch (value.type) {
        case RegistryType::String:
        case RegistryType::ExpandString:
            return utf16_text(value.data);
        case RegistryType::MultiString: {
            std::string text = utf16_text(value.data);
            for (char& c : text)
                if (c == '\0') c = '\n';
            return text;
        }
        case RegistryType::Dword:
        case RegistryType::DwordBigEndian: {
            // Any other size gives empty text; the indexing below needs all four bytes.
            if (value.data.size() != 4) return {};
            const auto& b = value.data;
            // The bytes 16 00 00 00 (hex) read as 22 for Dword, and 00 00 00 16 as 22 for
            // DwordBigEndian. The top byte is widened to unsigned before its shift, so that 0x80
            // and above do not run into the sign bit of an int.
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
    // No terminating NUL is added; utf16_text reads the data with or without one.
    for (std::size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        at += step.length;
        char32_t c = step.c;
        auto unit = [&](char32_t u) {
            value.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
            value.data.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
        };
        // Characters past 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, which splits into
        // D83D and DE00.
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

}  // namespace kelvo::app::import
