// The lexical half of the reader: strings, escapes, numbers, literals and the
// skipper. Fault positions follow the rules stated in reader.h.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "core/json/reader.h"
#include "core/text/hex.h"
#include "core/text/utf8.h"

namespace kelvo::json {

namespace {

// Bytes that end the plain run of a string: the quote, the backslash and the
// control bytes.
constexpr std::array<bool, 256> string_stops = [] {
    // Bytes from 0x80 up are not stops: they pass as part of a plain run, and their UTF-8 validity
    // is left to the caller through `high`.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// The index of the first byte at or after i that ends a plain run, or n. Eight
// bytes are tested at a time (a word holds a stop when one of its bytes is
// '"', '\\' or below 0x20); `high` gathers the OR of the bytes passed over.
std::size_t plain_run_end(const char* data, std::size_t i, std::size_t n, unsigned char& high) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t tops = 0x8080808080808080ull;
    std::uint64_t passed = 0;
    // Needs i <= n, since the unsigned difference would wrap otherwise.
    while (n - i >= 8) {
        std::uint64_t w;
        // memcpy reads the eight bytes at any alignment. Byte order does not matter, because the
        // word only answers whether a stop is present, not where.
        std::memcpy(&w, data + i, 8);
        std::uint64_t quote = w ^ (ones * '"');
        std::uint64_t slash = w ^ (ones * '\\');
        // XOR turns a wanted byte into zero, and (x - 1) & ~x sets the top bit of a zero byte: '"'
        // gives 0x00, then 0xFF & 0xFF, while 'a' gives 0x43, then 0x42 & 0xBC, top bit clear. The
        // last term does the same for bytes below 0x20, and its ~w keeps bytes from 0x80 up from
        // matching. A borrow can mark a wrong byte only above a real stop, so the answer for the
        // whole word is exact.
        std::uint64_t stop = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
        // Leaves before w is added to `passed`, as bytes behind the stop are not part of the run
        // and must not influence `high`.
        if (stop & tops) break;
        passed |= w;
        i += 8;
    }
    if (passed & tops) high |= 0x80;
    // Handles both the tail shorter than eight bytes and the word in which a stop was detected,
    // finding its exact index.
    while (i < n && !string_stops[static_cast<unsigned char>(data[i])]) {
        high |= static_cast<unsigned char>(data[i]);
        ++i;
    }
    return i;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---- Strings

JsonResult<std::uint16_t> Reader::decode_hex_escape() {
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return std::unexpected(error(syntax::eof_string));
    }
    std::uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
        int v = text::hex_value(text_[index_]);
        // Stepping over the byte before testing it puts the fault just after the bad digit.
        ++index_;
        if (v < 0) return std::unexpected(error(syntax::invalid_escape));
        n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
}

// Entered with the backslash already consumed. Appends the decoded character to `out` and leaves
// index_ after the whole escape, including both halves of a surrogate pair.
JsonResult<void> Reader::parse_escape(std::string& out) {
    if (index_ == text_.size()) return std::unexpected(error(syntax::eof_string));
    char c = text_[index_++];
    switch (c) {
        case '"':
            out += '"';
            return {};
        case '\\':
            out += '\\';
            return {};
        case '/':
            out += '/';
            return {};
        case 'b':
            out += '\b';
            return {};
        case 'f':
            out += '\f';
            return {};
        case 'n':
            out += '\n';
            return {};
        case 'r':
            out += '\r';
            return {};
        case 't':
            out += '\t';
            return {};
        case 'u':
            break;
        default:
            return std::unexpected(error(syntax::invalid_escape));
    }
    std::uint16_t n1 = TRY(decode_hex_escape());
    // A trailing surrogate cannot come first, so it fails as soon as its four digits are read.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(syntax::lone_leading_surrogate));
    // Outside the surrogate range one unit is a complete code point. What goes on below is a
    // leading surrogate, 0xD800 to 0xDBFF.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        text::utf8_append(out, n1);
        return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (index_ == text_.size()) return std::unexpected(error(syntax::eof_string));
    if (text_[index_++] != '\\') return std::unexpected(error(syntax::unexpected_end_of_hex_escape));
    if (index_ == text_.size()) return std::unexpected(error(syntax::eof_string));
    if (text_[index_++] != 'u') return std::unexpected(error(syntax::unexpected_end_of_hex_escape));
    std::uint16_t n2 = TRY(decode_hex_escape());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(syntax::lone_leading_surrogate));
    std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000;
    text::utf8_append(out, cp);
    return {};
}

// `start` marks the first raw byte not yet copied. A string without escapes is returned as a view
// of the input; the first escape switches to scratch_, which collects the raw stretches and
// decoded escapes in turn. Such a view is overwritten by the next string that has an escape.
JsonResult<std::string_view> Reader::parse_string_body() {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    std::size_t start = index_;
    bool copied = false;
    unsigned char high = 0;  // OR of every raw byte: non-ASCII needs the UTF-8 check
    for (;;) {
        std::size_t i = plain_run_end(data, index_, n, high);
        index_ = i;
        if (i == n) return std::unexpected(error(syntax::eof_string));
        char c = data[i];
        if (c == '"') {
            std::string_view result;
            if (!copied) {
                result = std::string_view(data + start, i - start);
            } else {
                scratch_.append(data + start, i - start);
                result = scratch_;
            }
            // The quote is consumed before the UTF-8 check so that a fault stands after it.
            ++index_;
            // `high` covers raw bytes only. Decoded escapes need no check of their own, since
            // parse_escape refuses unpaired surrogates, so pure ASCII input skips the validation.
            if ((high & 0x80) && !text::utf8_valid(result))
                return std::unexpected(error(syntax::invalid_unicode));
            return result;
        }
        if (c == '\\') {
            if (!copied) {
                // Cleared once per string, at its first escape; clearing at later ones would lose
                // the text decoded so far.
                scratch_.clear();
                copied = true;
            }
            // For ab\ncd this appends "ab", parse_escape adds the line feed, `start` moves to the
            // c, and the closing quote appends "cd".
            scratch_.append(data + start, i - start);
            ++index_;
            TRY(parse_escape(scratch_));
            start = index_;
            continue;
        }
        // Neither quote nor backslash, so plain_run_end stopped at a control byte. It is consumed
        // first to place the fault after it.
        ++index_;
        return std::unexpected(error(syntax::control_character));
    }
}

// Walks like parse_string_body but copies nothing and leaves scratch_ alone.
JsonResult<void> Reader::skip_string_body() {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    unsigned char high = 0;  // unused: a skipped string is not checked for UTF-8
    for (;;) {
        std::size_t i = plain_run_end(data, index_, n, high);
        index_ = i;
        if (i == n) return std::unexpected(error(syntax::eof_string));
        char c = data[i];
        if (c == '"') {
            ++index_;
            return {};
        }
        // The control byte is not consumed here, so the fault stands just before it;
        // parse_string_body reports the point after it.
        if (c != '\\') return std::unexpected(error(syntax::control_character));
        ++index_;
        if (index_ == n) return std::unexpected(error(syntax::eof_string));
        switch (data[index_++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                TRY(decode_hex_escape());
                break;
            default:
                return std::unexpected(error(syntax::invalid_escape));
        }
    }
}

// ---- Literals and numbers

JsonResult<void> Reader::parse_ident(std::string_view rest) {
    // The caller has consumed the first letter. What follows the word is not looked at: for
    // "nullx" this succeeds and the x is left for the next read.
    for (char expected : rest) {
        if (index_ == text_.size()) return std::unexpected(error(syntax::eof_value));
        if (text_[index_++] != expected) return std::unexpected(error(syntax::expected_ident));
    }
    return {};
}

// The digits after an optional '-' (already consumed when !positive).
JsonResult<Number> Reader::parse_number(bool positive) {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    // Steps back over the consumed '-' so that parse_long_number can convert the text with its
    // sign.
    std::size_t start = positive ? index_ : index_ - 1;
    if (index_ == n) return std::unexpected(error(syntax::eof_value));
    char c = data[index_++];
    std::uint64_t significand = 0;
    if (c == '0') {
        // A leading zero may not be followed by another digit. That digit is still unread, hence
        // peek_error.
        if (index_ < n && is_digit(data[index_])) return std::unexpected(peek_error(syntax::invalid_number));
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        while (index_ < n && is_digit(data[index_])) {
            auto digit = static_cast<std::uint64_t>(data[index_] - '0');
            // Tests for overflow before multiplying. UINT64_MAX ends in 5, so 18446744073709551615
            // still fits, while a final 6 hands the number to parse_long_number with that digit
            // unread.
            if (significand >= UINT64_MAX / 10 && (significand > UINT64_MAX / 10 || digit > UINT64_MAX % 10))
                return parse_long_number(positive, start);
            significand = significand * 10 + digit;
            ++index_;
        }
    } else {
        return std::unexpected(error(syntax::invalid_number));
    }
    if (index_ < n && (data[index_] == '.' || data[index_] == 'e' || data[index_] == 'E'))
        return parse_long_number(positive, start);
    Number num;
    if (positive) {
        num.kind = Number::Kind::UInt;
        num.u = significand;
    } else if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1 && significand != 0) {
        num.kind = Number::Kind::Int;
        // The magnitude 9223372036854775808 does not fit an int64_t, so INT64_MIN is named
        // directly instead of being negated.
        num.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                    ? INT64_MIN
                    : -static_cast<std::int64_t>(significand);
    } else {
        // "-0" and integers below the signed range are floats.
        num.kind = Number::Kind::Float;
        // Negating after the conversion to double keeps the sign of zero: "-0" becomes -0.0.
        num.f = -static_cast<double>(significand);
    }
    return num;
}

// A number with a fraction, an exponent or too many digits for u64; the reader
// stands somewhere inside it, the text from `start` holds its sign and digits.
JsonResult<Number> Reader::parse_long_number(bool positive, std::size_t start) {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    while (index_ < n && is_digit(data[index_])) ++index_;
    bool nonzero_seen = false;
    long long point_exponent = 0;  // decimal exponent of the first significant digit, roughly
    long long integer_digits = 0;
    // Counts the integer digits from the first nonzero one: 3 for "123.4", 0 for "0.5".
    for (std::size_t i = positive ? start : start + 1; i < index_; ++i) {
        if (nonzero_seen || data[i] != '0') {
            nonzero_seen = true;
            ++integer_digits;
        }
    }
    point_exponent = integer_digits;
    if (index_ < n && data[index_] == '.') {
        ++index_;
        bool any = false;
        while (index_ < n && is_digit(data[index_])) {
            // Zeros between the point and the first nonzero digit lower the exponent: "0.0012"
            // ends at -2, as it equals 0.12e-2.
            if (!nonzero_seen) {
                if (data[index_] != '0')
                    nonzero_seen = true;
                else
                    --point_exponent;
            }
            ++index_;
            any = true;
        }
        if (!any) {
            // "1.x" fails at the x as an invalid number; "1." at the end of the text is an
            // unfinished value.
            if (index_ < n) return std::unexpected(peek_error(syntax::invalid_number));
            return std::unexpected(peek_error(syntax::eof_value));
        }
    }
    long long exponent = 0;
    if (index_ < n && (data[index_] == 'e' || data[index_] == 'E')) {
        ++index_;
        bool negative_exp = false;
        if (index_ < n && (data[index_] == '+' || data[index_] == '-')) {
            negative_exp = data[index_] == '-';
            ++index_;
        }
        if (index_ == n) return std::unexpected(error(syntax::eof_value));
        char c = data[index_++];
        if (!is_digit(c)) return std::unexpected(error(syntax::invalid_number));
        std::int32_t exp = c - '0';
        while (index_ < n && is_digit(data[index_])) {
            std::int32_t digit = data[index_] - '0';
            ++index_;
            // The digit is already consumed, so the fault in exponent_overflow stands after it.
            // 2147483647 is still accepted; 2147483648 leaves the range at its last digit.
            if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10))
                return exponent_overflow(positive, nonzero_seen, negative_exp);
            exp = exp * 10 + digit;
        }
        exponent = negative_exp ? -static_cast<long long>(exp) : exp;
    }
    Number num;
    num.kind = Number::Kind::Float;
    double value = 0;
    // The grammar was checked above, so from_chars only converts. It takes a leading '-', which
    // `start` includes.
    auto res = std::from_chars(data + start, data + index_, value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large for a double is a fault; too small reads as zero.
        if (nonzero_seen && point_exponent + exponent > 0)
            return std::unexpected(error(syntax::number_out_of_range));
        value = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc()) {
        return std::unexpected(error(syntax::invalid_number));
    }
    num.f = value;
    return num;
}

// The exponent digit just consumed took the exponent past the 32-bit range. A
// magnitude that would grow fails right at that digit; one that vanishes (or a
// zero significand) reads as zero once the remaining digits are passed over.
JsonResult<Number> Reader::exponent_overflow(bool positive, bool nonzero_significand, bool negative_exp) {
    // "1e99999999999" fails here, while "0e99999999999" and "1e-99999999999" go on to read as
    // zero, keeping the number's sign.
    if (nonzero_significand && !negative_exp) return std::unexpected(error(syntax::number_out_of_range));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    Number num;
    num.kind = Number::Kind::Float;
    num.f = positive ? 0.0 : -0.0;
    return num;
}

// Needs index_ on an existing byte, which skip_value has just peeked. Follows the grammar of
// parse_number and parse_long_number without computing a value, so "1e400" passes.
JsonResult<void> Reader::skip_number() {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    if (data[index_] == '-') ++index_;
    if (index_ == n) return std::unexpected(error(syntax::eof_value));
    char c = data[index_++];
    if (c == '0') {
        if (index_ < n && is_digit(data[index_])) return std::unexpected(peek_error(syntax::invalid_number));
    } else if (c >= '1' && c <= '9') {
        while (index_ < n && is_digit(data[index_])) ++index_;
    } else {
        return std::unexpected(error(syntax::invalid_number));
    }
    if (index_ < n && data[index_] == '.') {
        ++index_;
        bool any = false;
        while (index_ < n && is_digit(data[index_])) {
            ++index_;
            any = true;
        }
        if (!any) {
            if (index_ < n) return std::unexpected(peek_error(syntax::invalid_number));
            return std::unexpected(peek_error(syntax::eof_value));
        }
    }
    if (index_ < n && (data[index_] == 'e' || data[index_] == 'E')) {
        ++index_;
        if (index_ < n && (data[index_] == '+' || data[index_] == '-')) ++index_;
        if (index_ == n) return std::unexpected(error(syntax::eof_value));
        if (!is_digit(data[index_++])) return std::unexpected(error(syntax::invalid_number));
        while (index_ < n && is_digit(data[index_])) ++index_;
    }
    return {};
}

// Iterative, with its own stack of open brackets, so hostile nesting costs
// heap bytes rather than stack frames; it takes no nesting allowance.
JsonResult<void> Reader::skip_value() {
    if (pending_colon_) TRY(resolve_colon());
    // Holds one '[' or '{' per open container. first_ and remaining_depth_ are not touched, so the
    // caller's own open containers keep their state.
    std::string frames;
    // Each round passes over one scalar or opens one container, then moves to where the next value
    // starts.
    for (;;) {
        auto p = peek();
        if (!p) return std::unexpected(peek_error(syntax::eof_value));
        char c = *p;
        bool opened = false;
        switch (c) {
            case 'n':
                eat();
                TRY(parse_ident("ull"));
                break;
            case 't':
                eat();
                TRY(parse_ident("rue"));
                break;
            case 'f':
                eat();
                TRY(parse_ident("alse"));
                break;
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
            case '9':
                // No eat() here: skip_number must see the first byte itself to recognise the '-'.
                TRY(skip_number());
                break;
            case '"':
                eat();
                TRY(skip_string_body());
                break;
            case '[':
            case '{':
                eat();
                frames.push_back(c);
                opened = true;
                break;
            default:
                // A ']' after a comma ends up here too, so "[1,]" gives "expected value" when
                // skipped, not the "trailing comma" of next_element().
                return std::unexpected(peek_error(syntax::expected_value));
        }
        // False right after an opening bracket, where a comma has no member before it: in "[,1]"
        // the comma is left unread and fails as a value in the next round.
        bool accept_comma = !opened;
        if (!opened && frames.empty()) return {};
        // After a value (or right after an opening bracket): close as many
        // containers as end here, then stand before the next member.
        for (;;) {
            auto q = peek();
            // back() has an element to return: both places where `frames` can be empty return
            // before the loop comes here.
            char frame = frames.back();
            if (!q) return std::unexpected(peek_error(frame == '[' ? syntax::eof_list : syntax::eof_object));
            if (*q == ',' && accept_comma) {
                eat();
                break;
            }
            bool closes = (*q == ']' && frame == '[') || (*q == '}' && frame == '{');
            if (!closes) {
                if (accept_comma)
                    return std::unexpected(peek_error(frame == '[' ? syntax::expected_list_comma_or_end
                                                                   : syntax::expected_object_comma_or_end));
                // The first member of a container just opened stands here, unread.
                break;
            }
            eat();
            frames.pop_back();
            if (frames.empty()) return {};
            // The closed container is itself a finished member of its parent, so in "[[1],2]" a
            // comma may follow the inner ']'.
            accept_comma = true;
        }
        // Inside an object the key and its ':' are passed here, so the next round starts at the
        // value. The colon is consumed directly, without pending_colon_, which serves keys
        // returned by next_key().
        if (frames.back() == '{') {
            auto q = peek();
            if (!q) return std::unexpected(peek_error(syntax::eof_object));
            // After a comma this also catches a closing brace: skipping {"a":1,} fails with "key
            // must be a string".
            if (*q != '"') return std::unexpected(peek_error(syntax::key_must_be_string));
            eat();
            TRY(skip_string_body());
            auto r = peek();
            if (!r) return std::unexpected(peek_error(syntax::eof_object));
            if (*r != ':') return std::unexpected(peek_error(syntax::expected_colon));
            eat();
        }
    }
}

}  // namespace kelvo::json
