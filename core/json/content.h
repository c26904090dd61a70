#pragma once
// Buffered content: a JSON value held before the reader knows what it is (a sync
// item's data met before its kind, a tagged variant whose tag comes last).
//
// Unlike Value it keeps what the text said: object entries stay in input order
// and a repeated key stays as a second entry, so a record read back from the
// buffer can still fail with "duplicate field". A string without escapes taken
// from JSON text borrows its bytes from that text (the caller keeps the text
// alive for the whole read); everything else owns its data.
//
// Kinds made from JSON: Unit (null), Bool, U64 (non-negative integer), I64
// (negative integer), F64 (any other number), String, Seq, Map. Map keys are
// always String nodes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/messages.h"
#include "core/json/value.h"

namespace kelvo::json {

class Content;
struct ContentEntry;
using ContentSeq = std::vector<Content>;
using ContentMap = std::vector<ContentEntry>;

class Content {
  public:
    enum class Type : std::uint8_t { Unit, Bool, U64, I64, F64, String, Seq, Map };

    Content();  // unit
    static Content unit();
    static Content boolean(bool b);
    static Content u64(std::uint64_t n);
    static Content i64(std::int64_t n);
    static Content f64(double d);
    // A text that borrows its bytes; the bytes must outlive the node.
    static Content borrowed(std::string_view s);
    static Content owned(std::string s);
    static Content seq(ContentSeq items);
    static Content map(ContentMap entries);

    Type type() const;
    bool is_unit() const { return data_.index() == 0; }
    bool is_string() const { return data_.index() == 5 || data_.index() == 6; }
    bool is_seq() const { return data_.index() == 7; }
    bool is_map() const { return data_.index() == 8; }

    // Unchecked accessors: callers test the type first.
    bool as_bool() const { return std::get<1>(data_); }
    std::uint64_t as_u64() const { return std::get<2>(data_); }
    std::int64_t as_i64() const { return std::get<3>(data_); }
    double as_f64() const { return std::get<4>(data_); }
    // The text of a String node, borrowed or owned.
    std::string_view str() const {
        return data_.index() == 5 ? std::get<5>(data_) : std::string_view(std::get<6>(data_));
    }
    // Moves an owned text out, copies a borrowed one.
    std::string take_string();
    ContentSeq& as_seq() { return std::get<7>(data_); }
    const ContentSeq& as_seq() const { return std::get<7>(data_); }
    ContentMap& as_map() { return std::get<8>(data_); }
    const ContentMap& as_map() const { return std::get<8>(data_); }

    // What a decoder reports on finding this node where it wanted something else.
    Unexpected unexpected() const;

    // Structural equality; a borrowed and an owned text with the same bytes are equal.
    bool operator==(const Content& other) const;

  private:
    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string_view,
                              std::string, ContentSeq, ContentMap>;
    explicit Content(Data data);
    Data data_;
};

struct ContentEntry {
    Content key;  // a String node
    Content value;
    bool operator==(const ContentEntry&) const = default;
};

inline Content::Content() = default;
inline Content::Content(Data data) : data_(std::move(data)) {}
inline Content Content::unit() {
    return {};
}
inline Content Content::boolean(bool b) {
    return Content(Data(std::in_place_index<1>, b));
}
inline Content Content::u64(std::uint64_t n) {
    return Content(Data(std::in_place_index<2>, n));
}
inline Content Content::i64(std::int64_t n) {
    return Content(Data(std::in_place_index<3>, n));
}
inline Content Content::f64(double d) {
    return Content(Data(std::in_place_index<4>, d));
}
inline Content Content::borrowed(std::string_view s) {
    return Content(Data(std::in_place_index<5>, s));
}
inline Content Content::owned(std::string s) {
    return Content(Data(std::in_place_index<6>, std::move(s)));
}
inline Content Content::seq(ContentSeq items) {
    return Content(Data(std::in_place_index<7>, std::move(items)));
}
inline Content Content::map(ContentMap entries) {
    return Content(Data(std::in_place_index<8>, std::move(entries)));
}

// A free value as buffered content: null is unit, objects become maps in the
// value's (sorted) key order, strings are owned copies.
Content content_from_value(Value value);
// Back to a free value: unit is null; a repeated map key keeps its last value.
Value content_to_value(Content content);

// Typed readers of one node, with the decoder's messages (no position).
// An integer kind out of range fails with "invalid value", any other kind with
// "invalid type" naming `expected` (for example "u16", "u32", "u64", "usize").
std::expected<std::uint64_t, JsonError> content_unsigned(const Content& c, std::uint64_t max,
                                                         std::string_view expected);
inline std::expected<std::uint16_t, JsonError> content_u16(const Content& c) {
    auto n = content_unsigned(c, 0xFFFF, "u16");
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint16_t>(*n);
}
inline std::expected<std::uint32_t, JsonError> content_u32(const Content& c) {
    auto n = content_unsigned(c, 0xFFFFFFFF, "u32");
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint32_t>(*n);
}
inline std::expected<std::uint64_t, JsonError> content_u64(const Content& c) {
    return content_unsigned(c, UINT64_MAX, "u64");
}
// Expected text "i64"; an unsigned node above the signed range is an invalid value.
std::expected<std::int64_t, JsonError> content_i64(const Content& c);
// Expected text "a boolean".
std::expected<bool, JsonError> content_bool(const Content& c);
// Expected text "a string"; takes the text out of the node.
std::expected<std::string, JsonError> content_string(Content&& c);

}  // namespace kelvo::json
