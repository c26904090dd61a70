/*
 * Pulls JSON from a text piece by piece, tracking an index, a nesting budget, a pending colon and
 * one flag per open container. Callers open a container, then loop on next_key or next_element,
 * which also consume the closing bracket when nothing is left. A key leaves its colon pending
 * until peek_value resolves it, so value reads start there. read_value and read_content recurse
 * through the same calls to build whole trees, while typed reads take one value and word a
 * mismatch through invalid_type.
 */
#include "core/json/reader.h"

namespace kelvo::json {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

Unexpected Number::unexpected() const {
    switch (kind) {
        case Kind::UInt:
            return Unexpected::of_unsigned(u);
        case Kind::Int:
            return Unexpected::of_signed(i);
        case Kind::Float:
            return Unexpected::of_float(f);
    }
    return Unexpected::of_float(f);
}

Value Number::to_value() const {
    switch (kind) {
        case Kind::UInt:
            return Value(u);
        case Kind::Int:
            return Value(i);
        case Kind::Float:
            return Value(f);
    }
    return Value(f);
}

Reader::Reader(std::string_view text, std::uint32_t depth_limit)
    : text_(text), remaining_depth_(depth_limit) {}

// Counts lines from the start of the text on each call, so its cost grows with index. The column
// is the number of bytes since the last newline: with a newline at index 2, index 4 has line_start
// 3 and column 1.
Reader::Position Reader::position_of(std::size_t index) const {
    Position p;
    std::size_t line_start = 0;
    const char* data = text_.data();
    for (std::size_t i = 0; i < index; ++i) {
        if (data[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = index - line_start;
    return p;
}

JsonError Reader::error(std::string_view message) const {
    Position p = position();
    return JsonError{std::string(message), p.line, p.column};
}

// Same as error() but placed by peek_position(), used where a byte that was peeked but not
// consumed is at fault.
JsonError Reader::peek_error(std::string_view message) const {
    Position p = peek_position();
    return JsonError{std::string(message), p.line, p.column};
}

JsonError Reader::fix(JsonError fault) const {
    if (fault.line != 0) return fault;
    Position p = position();
    fault.line = p.line;
    fault.column = p.column;
    return fault;
}

// Moves index_ past white space but leaves the returned byte unread, so a second call gives the
// same byte. At the end of the text it returns nothing.
std::optional<char> Reader::peek() {
    const std::size_t n = text_.size();
    while (index_ < n) {
        char c = text_[index_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++index_;
            continue;
        }
        return c;
    }
    return std::nullopt;
}

JsonResult<void> Reader::colon() {
    auto c = peek();
    if (!c) return std::unexpected(peek_error(syntax::eof_object));
    if (*c != ':') return std::unexpected(peek_error(syntax::expected_colon));
    eat();
    return {};
}

JsonResult<void> Reader::resolve_colon() {
    if (!pending_colon_) return {};
    pending_colon_ = false;
    return colon();
}

// Common entry for reading a value: after a key it first takes the colon, then peeks. In an array
// or at the top no colon is pending and that step is skipped.
JsonResult<char> Reader::peek_value() {
    if (pending_colon_) TRY(resolve_colon());
    auto c = peek();
    if (!c) return std::unexpected(peek_error(syntax::eof_value));
    return *c;
}

// The budget counts down and fails on reaching 0, so a limit of 3 admits two nested containers and
// rejects the third.
JsonResult<void> Reader::enter(char) {
    // The level is taken before the bracket is consumed, so the fault points at it.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(syntax::recursion_limit));
    eat();
    // True until the first entry is taken; next_key and next_element use it to decide whether a
    // comma must come first.
    first_.push_back(true);
    return {};
}

// The brace itself is not checked here, so the caller must have peeked it, as expect_object does.
JsonResult<void> Reader::begin_object() {
    return enter('{');
}
JsonResult<void> Reader::begin_array() {
    return enter('[');
}

JsonResult<void> Reader::expect_array(std::string_view expected) {
    char c = TRY(peek_value());
    if (c != '[') return std::unexpected(invalid_type(expected));
    return begin_array();
}

JsonResult<void> Reader::expect_object(std::string_view expected) {
    char c = TRY(peek_value());
    if (c != '{') return std::unexpected(invalid_type(expected));
    return begin_object();
}

// Paths that consume a closing bracket come here, so that first_.back() again describes the
// enclosing container.
void Reader::close_container() {
    first_.pop_back();
    leave();
}

// Returns the next key, or nothing once the closing brace is consumed. The key is a view that may
// lie outside the text, so a caller that needs it later copies it before reading on.
JsonResult<std::optional<std::string_view>> Reader::next_key() {
    if (pending_colon_) {
        // The caller left the previous value unread: pass over it.
        TRY(skip_value());
    }
    auto c = peek();
    if (!c) return std::unexpected(peek_error(syntax::eof_object));
    if (*c == '}') {
        eat();
        close_container();
        return std::optional<std::string_view>();
    }
    // A comma is needed before each key but the first. In {,"a":1} the flag is still true, so the
    // comma stays unread and fails below as a key that is not a string.
    if (*c == ',' && !first_.back()) {
        eat();
        c = peek();
    } else if (first_.back()) {
        first_.back() = false;
    } else {
        return std::unexpected(peek_error(syntax::expected_object_comma_or_end));
    }
    if (!c) return std::unexpected(peek_error(syntax::eof_value));
    if (*c == '"') {
        eat();
        std::string_view key = TRY(parse_string_body());
        // Left for peek_value, or for the skip above if the caller asks for another key without
        // reading this value.
        pending_colon_ = true;
        return std::optional<std::string_view>(key);
    }
    // An empty object was closed above, so a brace here follows a comma, as in {"a":1,}.
    if (*c == '}') return std::unexpected(peek_error(syntax::trailing_comma));
    return std::unexpected(peek_error(syntax::key_must_be_string));
}

// True means an element follows and must be read before the next call; false means the bracket was
// consumed and the array is closed. [1 2] fails for the missing comma, [1,] for a trailing one.
JsonResult<bool> Reader::next_element() {
    auto c = peek();
    if (!c) return std::unexpected(peek_error(syntax::eof_list));
    if (*c == ']') {
        eat();
        close_container();
        return false;
    }
    if (*c == ',' && !first_.back()) {
        eat();
        c = peek();
    } else if (first_.back()) {
        first_.back() = false;
    } else {
        return std::unexpected(peek_error(syntax::expected_list_comma_or_end));
    }
    if (!c) return std::unexpected(peek_error(syntax::eof_value));
    if (*c == ']') return std::unexpected(peek_error(syntax::trailing_comma));
    return true;
}

// Closes an array after the caller has taken the elements it wants. With one element read from
// [1,2], the comma is consumed and the 2 gives trailing_characters; [1,] gives trailing_comma.
JsonResult<void> Reader::end_array() {
    auto c = peek();
    if (!c) return std::unexpected(peek_error(syntax::eof_list));
    if (*c == ']') {
        eat();
        close_container();
        return {};
    }
    if (*c == ',') {
        eat();
        auto after = peek();
        if (after && *after == ']') return std::unexpected(peek_error(syntax::trailing_comma));
    }
    return std::unexpected(peek_error(syntax::trailing_characters));
}

// Requires the brace right after the variant's value: a comma and a further entry give
// expected_value, where next_key would go on.
JsonResult<void> Reader::end_variant_object() {
    auto c = peek();
    if (!c) return std::unexpected(error(syntax::eof_object));
    if (*c != '}') return std::unexpected(error(syntax::expected_value));
    eat();
    close_container();
    return {};
}

JsonResult<void> Reader::end() {
    if (peek()) return std::unexpected(peek_error(syntax::trailing_characters));
    return {};
}

// ---- Typed values

JsonError Reader::invalid_type(std::string_view expected) {
    // Parses the scalar that was met in order to name it, so a malformed one yields its own syntax
    // fault instead of a type mismatch. At the end of the text c is a zero byte and falls to the
    // default case.
    auto p = peek();
    char c = p ? *p : '\0';
    Unexpected found;
    switch (c) {
        case 'n': {
            eat();
            if (auto r = parse_ident("ull"); !r) return r.error();
            found = Unexpected::null();
            break;
        }
        case 't': {
            eat();
            if (auto r = parse_ident("rue"); !r) return r.error();
            found = Unexpected::of_bool(true);
            break;
        }
        case 'f': {
            eat();
            if (auto r = parse_ident("alse"); !r) return r.error();
            found = Unexpected::of_bool(false);
            break;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            bool positive = c != '-';
            if (!positive) eat();
            auto num = parse_number(positive);
            if (!num) return num.error();
            found = num->unexpected();
            break;
        }
        case '"': {
            eat();
            auto s = parse_string_body();
            if (!s) return s.error();
            return error(msg_invalid_type(Unexpected::of_string(*s), expected));
        }
        case '[':
            // Containers are named from the bracket alone; their contents stay unread.
            found = Unexpected::seq();
            break;
        case '{':
            found = Unexpected::map();
            break;
        default:
            return peek_error(syntax::expected_value);
    }
    return error(msg_invalid_type(found, expected));
}

JsonResult<std::string_view> Reader::read_str() {
    char c = TRY(peek_value());
    if (c != '"') return std::unexpected(invalid_type("a string"));
    eat();
    return parse_string_body();
}

// Copies, so the result does not depend on the text or on later reads, unlike the view from
// read_str.
JsonResult<std::string> Reader::read_string() {
    std::string_view s = TRY(read_str());
    return std::string(s);
}

JsonResult<bool> Reader::read_bool() {
    char c = TRY(peek_value());
    if (c == 't') {
        eat();
        TRY(parse_ident("rue"));
        return true;
    }
    if (c == 'f') {
        eat();
        TRY(parse_ident("alse"));
        return false;
    }
    return std::unexpected(invalid_type("a boolean"));
}

JsonResult<Number> Reader::read_number(std::string_view expected) {
    char c = TRY(peek_value());
    // The sign is consumed here and passed on as a flag, so parse_number starts after it.
    if (c == '-') {
        eat();
        return parse_number(false);
    }
    if (is_digit(c)) return parse_number(true);
    return std::unexpected(invalid_type(expected));
}

// An integer over max or of kind Int is a bad value, a float is a bad type: for u16, 70000 fails
// the first way and 80.0 the second.
JsonResult<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    Number num = TRY(read_number(expected));
    switch (num.kind) {
        case Number::Kind::UInt:
            if (num.u > max) return std::unexpected(error(msg_invalid_value(num.unexpected(), expected)));
            return num.u;
        case Number::Kind::Int:
            return std::unexpected(error(msg_invalid_value(num.unexpected(), expected)));
        case Number::Kind::Float:
            break;
    }
    return std::unexpected(error(msg_invalid_type(num.unexpected(), expected)));
}

JsonResult<std::uint16_t> Reader::read_u16() {
    std::uint64_t n = TRY(read_unsigned(0xFFFF, "u16"));
    return static_cast<std::uint16_t>(n);
}

JsonResult<std::uint32_t> Reader::read_u32() {
    std::uint64_t n = TRY(read_unsigned(0xFFFFFFFF, "u32"));
    return static_cast<std::uint32_t>(n);
}

JsonResult<std::uint64_t> Reader::read_u64() {
    return read_unsigned(UINT64_MAX, "u64");
}

JsonResult<std::int64_t> Reader::read_i64() {
    Number num = TRY(read_number("i64"));
    switch (num.kind) {
        case Number::Kind::UInt:
            // Compared as unsigned, since the cast below keeps the value only up to INT64_MAX.
            if (num.u > static_cast<std::uint64_t>(INT64_MAX))
                return std::unexpected(error(msg_invalid_value(num.unexpected(), "i64")));
            return static_cast<std::int64_t>(num.u);
        case Number::Kind::Int:
            return num.i;
        case Number::Kind::Float:
            break;
    }
    return std::unexpected(error(msg_invalid_type(num.unexpected(), "i64")));
}

// False means another value is there: it stays unread, though a pending colon has been taken, so
// the caller can go on with a typed read.
JsonResult<bool> Reader::read_null() {
    char c = TRY(peek_value());
    if (c != 'n') return false;
    eat();
    TRY(parse_ident("ull"));
    return true;
}

JsonResult<void> Reader::read_unit(std::string_view expected) {
    char c = TRY(peek_value());
    if (c != 'n') return std::unexpected(invalid_type(expected));
    eat();
    return parse_ident("ull");
}

JsonResult<Value> Reader::read_value() {
    char c = TRY(peek_value());
    return read_value_at(c);
}

// Nested containers recurse here, bounded by the budget in enter(). c must be the byte peek_value
// just returned, still unread.
JsonResult<Value> Reader::read_value_at(char c) {
    switch (c) {
        case 'n':
            eat();
            TRY(parse_ident("ull"));
            return Value();
        case 't':
            eat();
            TRY(parse_ident("rue"));
            return Value(true);
        case 'f':
            eat();
            TRY(parse_ident("alse"));
            return Value(false);
        case '-': {
            eat();
            Number num = TRY(parse_number(false));
            return num.to_value();
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number num = TRY(parse_number(true));
            return num.to_value();
        }
        case '"': {
            eat();
            std::string_view s = TRY(parse_string_body());
            return Value(std::string(s));
        }
        case '[': {
            TRY(begin_array());
            Array items;
            while (TRY(next_element())) {
                char first = TRY(peek_value());
                items.push_back(TRY(read_value_at(first)));
            }
            return Value(std::move(items));
        }
        case '{': {
            TRY(begin_object());
            Object members;
            for (;;) {
                auto key = TRY(next_key());
                if (!key) break;
                std::string name(*key);
                char first = TRY(peek_value());
                Value v = TRY(read_value_at(first));
                // A repeated key overwrites, so {"k":1,"k":2} keeps 2.
                members.insert_or_assign(std::move(name), std::move(v));
            }
            return Value(std::move(members));
        }
        default:
            return std::unexpected(peek_error(syntax::expected_value));
    }
}

JsonResult<Content> Reader::read_content() {
    char c = TRY(peek_value());
    return read_content_at(c);
}

// Follows the same steps as read_value_at but builds Content, which keeps entries in text order,
// repeated keys included, and can borrow strings.
JsonResult<Content> Reader::read_content_at(char c) {
    auto text_node = [this](std::string_view s) {
        // A view inside the input is borrowed, so the text must outlive the content; one that lies
        // elsewhere is copied to be kept.
        bool borrowed = s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size();
        return borrowed ? Content::borrowed(s) : Content::owned(std::string(s));
    };
    switch (c) {
        case 'n':
            eat();
            TRY(parse_ident("ull"));
            return Content::unit();
        case 't':
            eat();
            TRY(parse_ident("rue"));
            return Content::boolean(true);
        case 'f':
            eat();
            TRY(parse_ident("alse"));
            return Content::boolean(false);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            bool positive = c != '-';
            if (!positive) eat();
            Number num = TRY(parse_number(positive));
            switch (num.kind) {
                case Number::Kind::UInt:
                    return Content::u64(num.u);
                case Number::Kind::Int:
                    return Content::i64(num.i);
                case Number::Kind::Float:
                    return Content::f64(num.f);
            }
            return Content::f64(num.f);
        }
        case '"': {
            eat();
            std::string_view s = TRY(parse_string_body());
            return text_node(s);
        }
        case '[': {
            TRY(begin_array());
            ContentSeq items;
            while (TRY(next_element())) {
                char first = TRY(peek_value());
                items.push_back(TRY(read_content_at(first)));
            }
            return Content::seq(std::move(items));
        }
        case '{': {
            TRY(begin_object());
            ContentMap entries;
            for (;;) {
                auto key = TRY(next_key());
                if (!key) break;
                // Wrapped before the value is read, so a key outside the text gets its own copy
                // first.
                Content name = text_node(*key);
                char first = TRY(peek_value());
                Content v = TRY(read_content_at(first));
                entries.push_back(ContentEntry{std::move(name), std::move(v)});
            }
            return Content::map(std::move(entries));
        }
        default:
            return std::unexpected(peek_error(syntax::expected_value));
    }
}

}  // namespace kelvo::json
