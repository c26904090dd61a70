/*
 * Turns JSON values into text that is appended to a caller's string. The append functions write
 * single scalars and place no commas; the Writer methods first call before_value, which settles
 * comma, line break and indent from has_member_ and after_key_. A compact Value is written by
 * plain recursion without that state below its root, while a pretty one goes back through the
 * begin, key and end calls at each level. Each begin call needs its matching end call, which pops
 * the entry it pushed.
 */
#include "core/json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/json/messages.h"
#include "core/text/hex.h"

namespace kelvo::json {

namespace {

// 0: written as is; otherwise the escape's second character ('u' for \u00xx).
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
    // These assignments must follow the loop: the control characters among them already hold 'u'
    // and get their short form here.
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

void write_value_compact(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::Type::Null:
            out += "null";
            return;
        case Value::Type::Bool:
            out += v.as_bool() ? "true" : "false";
            return;
        case Value::Type::UInt:
            append_u64(out, v.as_uint());
            return;
        case Value::Type::Int:
            append_i64(out, v.as_int());
            return;
        case Value::Type::Float:
            append_f64(out, v.as_float());
            return;
        case Value::Type::String:
            append_string(out, v.as_string());
            return;
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const Value& item : v.as_array()) {
                if (!first) out += ',';
                first = false;
                write_value_compact(out, item);
            }
            out += ']';
            return;
        }
        case Value::Type::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.as_object()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                write_value_compact(out, item);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t plain = 0;
    while (plain < n && escapes[static_cast<unsigned char>(data[plain])] == 0) ++plain;
    // Most texts need no escape: the room for them and their quotes is made in
    // one call, and they are copied straight into it (the text may be a
    // secret, so no buffer in between).
    if (plain == n) {
        // The append fills the whole span with quotes and the copy overwrites all but the first
        // and last. With out holding one character and the text "ab", at is 1, out grows to 5
        // characters and the copy starts at index 2.
        const std::size_t at = out.size();
        out.append(n + 2, '"');
        std::copy_n(data, n, out.data() + at + 1);
        return;
    }
    out += '"';
    // start marks the first byte not yet copied. It begins at 0, not at plain, so that the clean
    // prefix goes out together with the first escape.
    std::size_t start = 0;
    for (std::size_t i = plain; i < n; ++i) {
        char e = escapes[static_cast<unsigned char>(data[i])];
        if (e == 0) continue;
        out.append(data + start, i - start);
        out += '\\';
        out += e;
        if (e == 'u') {
            auto c = static_cast<unsigned char>(data[i]);
            out += "00";
            out += text::hex_lower[c >> 4];
            out += text::hex_lower[c & 0xF];
        }
        start = i + 1;
    }
    out.append(data + start, n - start);
    out += '"';
}

void append_u64(std::string& out, std::uint64_t n) {
    // The longest result has 20 digits, 18446744073709551615, so to_chars cannot run out of room;
    // it writes no terminator, hence the length taken from res.ptr.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void append_i64(std::string& out, std::int64_t n) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void append_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    append_float(out, d);
}

void Writer::newline_indent() {
    // The depth is the number of open containers, so callers push or pop has_member_ first: two
    // open containers give four spaces.
    out_ += '\n';
    out_.append(has_member_.size() * 2, ' ');
}

// A value after its key needs nothing, as key() already placed the separator, and at the top level
// there is no container to track. Otherwise the first member sets the flag and later ones get a
// comma.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_member_.empty()) return;
    if (has_member_.back())
        out_ += ',';
    else
        has_member_.back() = true;
    if (pretty_) newline_indent();
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    has_member_.push_back(false);
}

void Writer::end_object() {
    // The entry is popped before the line break so that the closing brace lines up with the
    // parent's indent; an empty object skips the break.
    bool had = has_member_.back();
    has_member_.pop_back();
    if (pretty_ && had) newline_indent();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_member_.push_back(false);
}

void Writer::end_array() {
    bool had = has_member_.back();
    has_member_.pop_back();
    if (pretty_ && had) newline_indent();
    out_ += ']';
}

void Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    // Makes the next before_value return early; without it a comma would land between the key and
    // its value.
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
}

void Writer::u64(std::uint64_t n) {
    before_value();
    append_u64(out_, n);
}

void Writer::i64(std::int64_t n) {
    before_value();
    append_i64(out_, n);
}

void Writer::f64(double d) {
    before_value();
    append_f64(out_, d);
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::raw(std::string_view json_text) {
    // The text goes in unchecked and keeps its own layout, even in pretty form.
    before_value();
    out_ += json_text;
}

void Writer::value(const Value& v) {
    if (!pretty_) {
        before_value();
        write_value_compact(out_, v);
        return;
    }
    switch (v.type()) {
        case Value::Type::Array:
            begin_array();
            for (const Value& item : v.as_array()) value(item);
            end_array();
            return;
        case Value::Type::Object:
            begin_object();
            for (const auto& [name, item] : v.as_object()) {
                key(name);
                value(item);
            }
            end_object();
            return;
        default:
            before_value();
            write_value_compact(out_, v);
    }
}

void write_compact(const Value& value, std::string& out) {
    write_value_compact(out, value);
}

std::string write_compact(const Value& value) {
    std::string out;
    write_value_compact(out, value);
    return out;
}

void write_pretty(const Value& value, std::string& out) {
    // A new Writer starts at depth zero, so the indents ignore whatever out already holds.
    Writer writer(out, true);
    writer.value(value);
}

std::string write_pretty(const Value& value) {
    std::string out;
    write_pretty(value, out);
    return out;
}

}  // namespace kelvo::json
