/*
 * Turns a command's result into reply text, with the overload chosen by the result's static type.
 * Values, strings and string lists go through write_compact for quoting and escaping; booleans and
 * counts need none, and JsonText passes unchanged, so it must already hold valid JSON.
 */
#pragma once
// The JSON text of a command's result.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/error_body.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace kelvo::app::payload {

// A result some record writer already turned into JSON text.
struct JsonText {
    std::string text;
};

inline std::string result_json(const json::Value& value) {
    return json::write_compact(value);
}
inline std::string result_json(const JsonText& value) {
    return value.text;
}
inline std::string result_json(bool value) {
    return value ? "true" : "false";
}
inline std::string result_json(std::uint64_t value) {
    return std::to_string(value);
}
inline std::string result_json(const std::string& value) {
    return json::write_compact(json::Value(value));
}
inline std::string result_json(const std::vector<std::string>& values) {
    json::Array array(values.begin(), values.end());
    return json::write_compact(json::Value(std::move(array)));
}
// Stays below the other overloads: for types such as bool, the inner call finds only those
// declared before it.
template <class T>
std::string result_json(const std::optional<T>& value) {
    return value ? result_json(*value) : std::string("null");
}

}  // namespace kelvo::app::payload
