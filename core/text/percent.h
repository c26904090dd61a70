#pragma once
// Percent escapes ("%2F"): written with upper-case digits, read in either case.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::text {

// Appends "%" and the byte's two digits.
void percent_append(std::string& out, unsigned char byte);

// Appends the text with every byte for which plain(byte) is false escaped.
template <class Plain>
void percent_encode_append(std::string& out, std::string_view text, Plain plain) {
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (plain(byte))
            out += ch;
        else
            percent_append(out, byte);
    }
}

// Lenient, as browsers read URLs: a '%' not followed by two hex digits stays
// as it is.
std::string percent_decode(std::string_view text);
// Strict, for a query value: none when a '%' is not followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace kelvo::text
