#pragma once
// Typed readers of one free JSON value, with the decoder's messages and no
// position: the JSON value path of the record readers and the command argument
// decoding use these, so their texts match the text reader's word for word.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/messages.h"
#include "core/json/value.h"

namespace kelvo::json {

// A non-negative integer up to max. A negative integer or one above max fails
// with "invalid value: integer `n`, expected {expected}"; anything else (a float,
// 22.0 included) with "invalid type: ..., expected {expected}".
std::expected<std::uint64_t, JsonError> value_unsigned(const Value& v, std::uint64_t max,
                                                       std::string_view expected);

inline std::expected<std::uint16_t, JsonError> value_u16(const Value& v) {
    auto n = value_unsigned(v, 0xFFFF, "u16");
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint16_t>(*n);
}
inline std::expected<std::uint32_t, JsonError> value_u32(const Value& v) {
    auto n = value_unsigned(v, 0xFFFFFFFF, "u32");
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint32_t>(*n);
}
inline std::expected<std::uint64_t, JsonError> value_u64(const Value& v) {
    return value_unsigned(v, UINT64_MAX, "u64");
}

// Any integer in the signed 64-bit range, expected text "i64".
std::expected<std::int64_t, JsonError> value_i64(const Value& v);
// Expected text "a boolean".
std::expected<bool, JsonError> value_bool(const Value& v);
// Expected text "a string".
std::expected<std::string, JsonError> value_string(const Value& v);
std::expected<std::string, JsonError> value_string(Value&& v);

// The "invalid type" failure for this value and expected text, ready to return.
inline JsonError value_invalid_type(const Value& v, std::string_view expected) {
    return json_error(msg_invalid_type(unexpected_of(v), expected));
}

}  // namespace kelvo::json
