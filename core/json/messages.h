#pragma once
// The decoder's message texts, written once. The text reader (with a position),
// the JSON value readers and the buffered-content readers (without one) all build
// their failures here, so every path words a fault the same way.
//
//   invalid type: {found}, expected {what}
//   invalid value: {found}, expected {what}
//   invalid length {n}, expected {what}
//   missing field `{key}`
//   duplicate field `{key}`
//   unknown variant `{name}`, expected `a` or `b`      (two names)
//   unknown variant `{name}`, expected one of `a`, `b`, `c`
//
// {found} names the value met: null, boolean `true`, integer `5`,
// floating point `1.5`, string "text" (quote, backslash and control characters
// escaped), sequence, map.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::json {

class Value;

// What a decoder found where it expected something else.
struct Unexpected {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Seq, Map, Unit, Other };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string_view text;  // String: the text (borrowed); Other: the whole description

    static Unexpected null() { return {}; }
    static Unexpected of_bool(bool b) { return {.kind = Kind::Bool, .boolean = b}; }
    static Unexpected of_unsigned(std::uint64_t n) { return {.kind = Kind::Unsigned, .unsigned_value = n}; }
    static Unexpected of_signed(std::int64_t n) { return {.kind = Kind::Signed, .signed_value = n}; }
    static Unexpected of_float(double d) { return {.kind = Kind::Float, .float_value = d}; }
    static Unexpected of_string(std::string_view s) { return {.kind = Kind::String, .text = s}; }
    static Unexpected seq() { return {.kind = Kind::Seq}; }
    static Unexpected map() { return {.kind = Kind::Map}; }
    // A free-form description ("unit value", "option" ...), written as is.
    static Unexpected other(std::string_view description) {
        return {.kind = Kind::Other, .text = description};
    }
};

// The description of a free JSON value as a decoder reports it.
Unexpected unexpected_of(const Value& value);

// A text as the messages quote it: in double quotes, with quote, backslash
// and the control characters escaped, everything else as it stands.
void append_quoted(std::string& out, std::string_view text);

// "null", "boolean `true`", "integer `5`", "floating point `80.0`", "string \"a\"", ...
std::string describe(const Unexpected& found);

std::string msg_invalid_type(const Unexpected& found, std::string_view expected);
std::string msg_invalid_value(const Unexpected& found, std::string_view expected);
std::string msg_invalid_length(std::uint64_t length, std::string_view expected);
std::string msg_missing_field(std::string_view key);
std::string msg_duplicate_field(std::string_view key);
std::string msg_unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string msg_unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// "N elements in sequence" / "1 element in sequence": the expected text of a
// buffered array that holds more elements than its record.
std::string elements_in_sequence(std::uint64_t count);

// A failure without a position (value and buffered paths). The text reader adds
// one with Reader::fix().
inline JsonError json_error(std::string message) {
    return JsonError{std::move(message), 0, 0};
}

// The shortest decimal text that reads back as the same double, with a decimal
// point or an exponent always present: 80.0, 0.1, 1e21, 1.5e-7, -0.0.
// Plain notation for magnitudes from 1e-5 up to below 1e16, scientific beyond.
// Only finite values are meaningful; NaN and infinities give "NaN", "inf", "-inf".
std::string format_float(double value);
// Appends the same text to out (no allocation beyond out's growth).
void append_float(std::string& out, double value);

}  // namespace kelvo::json
