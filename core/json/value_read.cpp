/*
 * Turns a Value into a plain C++ type, or into a fault without position. A number of the right
 * kind but out of range is an invalid value; another kind is an invalid type.
 */
#include "core/json/value_read.h"

namespace kelvo::json {

std::expected<std::uint64_t, JsonError> value_unsigned(const Value& v, std::uint64_t max,
                                                       std::string_view expected) {
    switch (v.type()) {
        case Value::Type::UInt:
            if (v.as_uint() > max)
                return std::unexpected(json_error(msg_invalid_value(unexpected_of(v), expected)));
            return v.as_uint();
        // Int holds negatives only, as Value stores non-negative integers as UInt, so no unsigned
        // range can take it.
        case Value::Type::Int:
            return std::unexpected(json_error(msg_invalid_value(unexpected_of(v), expected)));
        default:
            return std::unexpected(value_invalid_type(v, expected));
    }
}

std::expected<std::int64_t, JsonError> value_i64(const Value& v) {
    switch (v.type()) {
        case Value::Type::UInt:
            // Compared as unsigned before the cast: 9223372036854775808 is refused here instead of
            // turning negative.
            if (v.as_uint() > static_cast<std::uint64_t>(INT64_MAX))
                return std::unexpected(json_error(msg_invalid_value(unexpected_of(v), "i64")));
            return static_cast<std::int64_t>(v.as_uint());
        case Value::Type::Int:
            return v.as_int();
        default:
            return std::unexpected(value_invalid_type(v, "i64"));
    }
}

std::expected<bool, JsonError> value_bool(const Value& v) {
    if (v.is_bool()) return v.as_bool();
    return std::unexpected(value_invalid_type(v, "a boolean"));
}

std::expected<std::string, JsonError> value_string(const Value& v) {
    if (v.is_string()) return v.as_string();
    return std::unexpected(value_invalid_type(v, "a string"));
}

// Takes the string's buffer instead of copying it; on a mismatch v stays intact for the message.
std::expected<std::string, JsonError> value_string(Value&& v) {
    if (v.is_string()) return std::move(v.as_string());
    return std::unexpected(value_invalid_type(v, "a string"));
}

}  // namespace kelvo::json
