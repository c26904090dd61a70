/*
 * Builds the texts of decoding failures and the decimal form of doubles. A free value is first
 * reduced to an Unexpected, describe turns that into words, and the msg_ functions for types and
 * values set it in a fixed sentence with the expected part. describe leans on append_quoted for
 * strings and append_float for floats. The functions share no state; the append_ ones add to the
 * end of the caller's string.
 */
#include "core/json/messages.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/json/value.h"

namespace kelvo::json {

// Works on bytes: UTF-8 sequences pass through as they are, except for the two-byte C1 controls.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xc2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                    // C1 control characters are not printable either.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                    ++i;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// For a string the result borrows the text of value, so value must outlive it.
Unexpected unexpected_of(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null:
            return Unexpected::null();
        case Value::Type::Bool:
            return Unexpected::of_bool(value.as_bool());
        case Value::Type::UInt:
            return Unexpected::of_unsigned(value.as_uint());
        case Value::Type::Int:
            return Unexpected::of_signed(value.as_int());
        case Value::Type::Float:
            return Unexpected::of_float(value.as_float());
        case Value::Type::String:
            return Unexpected::of_string(value.as_string());
        case Value::Type::Array:
            return Unexpected::seq();
        case Value::Type::Object:
            return Unexpected::map();
    }
    return Unexpected::null();
}

std::string describe(const Unexpected& found) {
    using Kind = Unexpected::Kind;
    switch (found.kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return found.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned:
            return fmt::format("integer `{}`", found.unsigned_value);
        case Kind::Signed:
            return fmt::format("integer `{}`", found.signed_value);
        case Kind::Float: {
            std::string out = "floating point `";
            append_float(out, found.float_value);
            out += '`';
            return out;
        }
        case Kind::String: {
            std::string out = "string ";
            append_quoted(out, found.text);
            return out;
        }
        case Kind::Seq:
            return "sequence";
        case Kind::Map:
            return "map";
        case Kind::Unit:
            return "unit value";
        case Kind::Other:
            // Other carries its full wording in text, with no quotes or escapes added.
            return std::string(found.text);
    }
    return {};
}

std::string msg_invalid_type(const Unexpected& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string msg_invalid_value(const Unexpected& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string msg_invalid_length(std::uint64_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string msg_missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string msg_duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

// Two names are joined by "or", three or more become a list, and no names give an empty text,
// which msg_unknown_variant avoids by testing for that case first.
std::string one_of(std::span<const std::string_view> names) {
    if (names.empty()) return {};
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string msg_unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
    return fmt::format("unknown variant `{}`, expected {}", name, one_of(expected));
}

// The span views the list's storage without copying; that storage lives until the call returns,
// and the result is a string of its own.
std::string msg_unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected) {
    return msg_unknown_variant(name, std::span<const std::string_view>(expected.begin(), expected.size()));
}

std::string elements_in_sequence(std::uint64_t count) {
    return count == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", count);
}

// Splits the shortest scientific text into digits and exponent, then places the point by hand.
// 80.0 arrives as 8e+01: digits 8, k = 1, kk = 2, so one zero and .0 are added.
void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest round-trip digits come from to_chars; the layout rules
    // (plain from 1e-5 to below 1e16, else d.ddde±x) are laid over them.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci[0] == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    {
        std::string_view exp_text = sci.substr(e_pos + 1);
        // from_chars takes a minus sign but not a plus, so the plus of e+01 has to go first.
        if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    char digits[32];
    int length = 0;
    for (char c : mantissa)
        if (c != '.') digits[length++] = c;
    std::string_view d(digits, static_cast<std::size_t>(length));
    // 1.5e-07 gives digits 15 and exponent -7, so k = -8 and kk = -6.
    int k = exponent - (length - 1);  // value = digits * 10^k
    int kk = length + k;              // 10^(kk-1) <= value < 10^kk

    if (negative) out += '-';
    // Whole numbers: zeros fill up to the point. Zero itself has the digit 0, k = 0 and kk = 1,
    // and prints as 0.0 after any minus sign.
    if (0 <= k && kk <= 16) {
        out += d;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        // The point falls inside the digits: 1.5 has kk = 1, so one digit stands before it.
        out += d.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // 0.00001 has kk = -4, so four zeros come between the point and the digit.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d;
    } else {
        // The point goes after the first digit, so the exponent is kk - 1: kk = -6 gives 1.5e-7. A
        // lone digit gets no point, as in 1e21.
        out += d[0];
        if (length > 1) {
            out += '.';
            out += d.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

}  // namespace kelvo::json
