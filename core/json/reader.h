#pragma once
// A pull parser over JSON bytes. Record readers walk the text with it and build
// their records directly; no tree is built unless asked for (read_value,
// read_content).
//
// Positions: line counts from 1; column is the number of bytes of the current
// line up to the point meant (0 at a line start). Two points are used:
//   error(msg)       the point after the last consumed byte;
//   peek_error(msg)  the point after the next, not yet consumed byte.
// Syntax faults use the one the JSON grammar implies; the typed readers put a
// value fault just after the value they read. A record reader producing its own
// fault calls error() (or fix() on a positionless JsonError) at the moment it
// notices it:
//   duplicate field -> right after next_key() returned the key;
//   missing field   -> after next_key() returned nullopt (the "}" is consumed);
//   invalid length  -> after next_element() returned false (the "]" is consumed).
//
// Nesting: every array or object entered through begin_object/begin_array (and
// inside read_value/read_content) takes one level from the allowance (128 by
// default); entering one while one level is left fails with "recursion limit
// exceeded", so 127 levels can be open at once. skip_value() passes over a value
// of any depth without using the allowance and without recursion.
//
// Numbers are kept apart: a non-negative integer is UInt, a negative one Int
// (down to INT64_MIN), anything with a fraction or exponent, an integer beyond
// u64, a negative integer below INT64_MIN, and "-0" are Float. A number whose
// magnitude overflows a double ("1e400") fails with "number out of range",
// after the number; one whose exponent leaves the 32-bit range fails at the
// exponent digit where it leaves it, unless the number vanishes (a negative
// exponent, a zero significand), which reads as zero. skip_value() checks no
// range.
//
// Strings: escapes decoded (surrogate pairs joined; a lone surrogate fails), raw
// bytes below 0x20 fail, and the decoded text must be valid UTF-8 ("invalid
// unicode code point" after the closing quote). A skipped string is checked for
// its escapes and control bytes only.
//
// Object keys: next_key() returns the key; the ':' after it is consumed by the
// next value read or skip (so a duplicate-key fault stands right after the key).
// Every key must be followed by reading or skipping its value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/content.h"
#include "core/json/messages.h"
#include "core/json/value.h"

namespace kelvo::json {

template <class T>
using JsonResult = std::expected<T, JsonError>;

inline constexpr std::uint32_t default_depth_limit = 128;

// The reader's own syntax texts, for record readers that check grammar themselves.
namespace syntax {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

// A number as written: one of the three kinds.
struct Number {
    enum class Kind : std::uint8_t { UInt, Int, Float };
    Kind kind = Kind::UInt;
    std::uint64_t u = 0;  // UInt
    std::int64_t i = 0;   // Int
    double f = 0;         // Float

    Unexpected unexpected() const;
    Value to_value() const;
};

class Reader {
  public:
    explicit Reader(std::string_view text, std::uint32_t depth_limit = default_depth_limit);

    // ---- Positions and faults
    struct Position {
        std::uint64_t line = 1;
        std::uint64_t column = 0;
    };
    // After the last consumed byte.
    Position position() const { return position_of(index_); }
    // After the next byte (the end of the text at most).
    Position peek_position() const { return position_of(index_ < text_.size() ? index_ + 1 : index_); }
    JsonError error(std::string_view message) const;
    JsonError peek_error(std::string_view message) const;
    // Gives a positionless fault the current position; one with a position is kept.
    JsonError fix(JsonError fault) const;
    // Byte offset of the next unread byte.
    std::size_t offset() const { return index_; }
    std::string_view text() const { return text_; }

    // ---- Low level
    // Skips white space (space, tab, line feed, carriage return); the next byte,
    // or nullopt at the end. Does not consume a pending ':'.
    std::optional<char> peek();
    // Consumes one byte (after peek()).
    void eat() { ++index_; }
    // Skips white space and requires ':' ("expected `:`", "EOF while parsing an object").
    JsonResult<void> colon();
    // Before a value: consumes a pending ':' and white space, and returns the
    // value's first byte; "EOF while parsing a value" at the end.
    JsonResult<char> peek_value();

    // ---- Containers
    // Precondition: peek_value() returned '{' (resp. '['). Takes one nesting level.
    JsonResult<void> begin_object();
    JsonResult<void> begin_array();
    // peek_value(), then begin_array(); anything else fails with the invalid-type
    // message naming `expected` (such as "a sequence").
    JsonResult<void> expect_array(std::string_view expected);
    JsonResult<void> expect_object(std::string_view expected);
    // The next key of the open object (a view valid until the next read), or
    // nullopt once the object is closed (its '}' consumed, the level given back).
    // Faults: "expected `,` or `}`", "EOF while parsing an object",
    // "trailing comma" (",}"), "key must be a string".
    JsonResult<std::optional<std::string_view>> next_key();
    // true when another element of the open array follows (the reader stands
    // before it); false once the array is closed (its ']' consumed, the level
    // given back). Faults: "expected `,` or `]`", "EOF while parsing a list",
    // "trailing comma" (",]"), "EOF while parsing a value" (after a comma).
    JsonResult<bool> next_element();
    // Closes an array of which only a fixed number of elements is wanted, before
    // next_element() said it ended: ']' closes; a further element fails with
    // "trailing characters", a comma and ']' with "trailing comma".
    JsonResult<void> end_array();
    // Closes the one-key object of an enumeration read by hand (after its value):
    // '}' closes and gives the level back; anything else fails with
    // "expected value", the end with "EOF while parsing an object".
    JsonResult<void> end_variant_object();

    // ---- Values
    // The invalid-type fault for the value that stands next: a scalar is read to
    // describe it (positioned after it), '[' and '{' are not consumed; a byte
    // that starts no value gives "expected value".
    JsonError invalid_type(std::string_view expected);

    // A string, as a view valid until the next read. Other values: invalid type
    // expecting "a string".
    JsonResult<std::string_view> read_str();
    JsonResult<std::string> read_string();
    // Expected text "a boolean".
    JsonResult<bool> read_bool();
    // A non-negative integer up to max; negative or larger: invalid value; a
    // float or another type: invalid type; both naming `expected`.
    JsonResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    JsonResult<std::uint16_t> read_u16();
    JsonResult<std::uint32_t> read_u32();
    JsonResult<std::uint64_t> read_u64();
    // Any integer in the signed 64-bit range, expected text "i64".
    JsonResult<std::int64_t> read_i64();
    // Any number; another type fails with the invalid-type message naming `expected`.
    JsonResult<Number> read_number(std::string_view expected);
    // Optional values: consumes `null` and returns true; otherwise consumes
    // nothing and returns false (the caller reads the value).
    JsonResult<bool> read_null();
    // Requires `null`; another value fails with the invalid-type message naming
    // `expected` ("unit").
    JsonResult<void> read_unit(std::string_view expected = "unit");
    // Passes over one well-formed value of any depth.
    JsonResult<void> skip_value();
    // One free value (objects sorted by key, a repeated key keeps its last value).
    JsonResult<Value> read_value();
    // One value as buffered content (entries in input order, repeated keys kept;
    // strings without escapes borrow from the text).
    JsonResult<Content> read_content();

    // Only white space may follow: anything else is "trailing characters".
    JsonResult<void> end();

    // ---- Second tries
    // A place to come back to, taken where a value starts (after peek_value()).
    // A fast path for the usual form of a value rewinds when it meets anything
    // else, and the general path reads the same bytes again, faults included.
    struct Mark {
        std::size_t index;
        std::uint32_t remaining_depth;
        bool pending_colon;
        std::size_t open;
    };
    Mark mark() const { return {index_, remaining_depth_, pending_colon_, first_.size()}; }
    void rewind(const Mark& m) {
        index_ = m.index;
        remaining_depth_ = m.remaining_depth;
        pending_colon_ = m.pending_colon;
        first_.resize(m.open);
    }

  private:
    Position position_of(std::size_t index) const;
    JsonResult<void> resolve_colon();
    // After the opening quote; a view of the input or of scratch_.
    JsonResult<std::string_view> parse_string_body();
    JsonResult<void> parse_escape(std::string& out);
    JsonResult<std::uint16_t> decode_hex_escape();
    JsonResult<void> skip_string_body();
    JsonResult<void> parse_ident(std::string_view rest);
    JsonResult<Number> parse_number(bool positive);
    JsonResult<Number> parse_long_number(bool positive, std::size_t start);
    JsonResult<Number> exponent_overflow(bool positive, bool nonzero_significand, bool negative_exp);
    JsonResult<void> skip_number();
    JsonResult<Value> read_value_at(char first);
    JsonResult<Content> read_content_at(char first);
    JsonResult<void> enter(char bracket);
    void leave() { ++remaining_depth_; }
    void close_container();

    std::string_view text_;
    std::size_t index_ = 0;
    std::uint32_t remaining_depth_;
    bool pending_colon_ = false;
    std::string scratch_;
    // One flag per open container entered through begin_*: no member read yet.
    std::vector<bool> first_;
};

}  // namespace kelvo::json
