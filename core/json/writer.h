#pragma once
// JSON text output. Compact form: no white space anywhere. Pretty form: two
// spaces per level, "[]" and "{}" when empty, no final line end:
//   [
//     {
//       "k": 1
//     }
//   ]
//
// Strings: '"' and '\\' escaped, \b \t \n \f \r, \u00xx (lower-case hex) for the
// other bytes below 0x20; '/' and non-ASCII bytes are written as they are.
// Numbers: integers in plain decimal; doubles in the shortest text that reads
// back to the same double, always with a '.' or an exponent (80.0, 1e21);
// NaN and infinities are written as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace kelvo::json {

// Whether append_string writes the text between the quotes as it is.
constexpr bool text_needs_no_escape(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    return true;
}

// Low-level appenders, for hand-written record writers on the hot path.
void append_string(std::string& out, std::string_view text);  // with the quotes
void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);
void append_f64(std::string& out, double d);  // null for NaN and infinities

// A structured writer appending to a caller's string; it places the commas
// (and in pretty form the line breaks and indents). Inside an object, call
// key() before each value.
class Writer {
  public:
    explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view text);
    void u64(std::uint64_t n);
    void i64(std::int64_t n);
    void f64(double d);
    void boolean(bool b);
    void null();
    void value(const Value& v);
    // A value already written as compact JSON text by someone else.
    void raw(std::string_view json_text);

    std::string& out() { return out_; }

  private:
    void before_value();
    void newline_indent();

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // One entry per open container: whether it already holds a member.
    std::vector<bool> has_member_;
};

void write_compact(const Value& value, std::string& out);
std::string write_compact(const Value& value);
void write_pretty(const Value& value, std::string& out);
std::string write_pretty(const Value& value);

}  // namespace kelvo::json
