#pragma once
// A free JSON value. Numbers keep their form apart: a non-negative integer is
// UInt, a negative one Int, anything with a fraction or exponent (or an integer
// beyond u64) Float, so 1 and 1.0 are different values. Object keys are kept in
// byte order; a repeated key keeps its last value.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

struct Null {
    bool operator==(const Null&) const = default;
};

class Value {
  public:
    enum class Type : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(std::uint64_t n) : data_(n) {}
    Value(std::int64_t n) {
        if (n >= 0)
            data_ = static_cast<std::uint64_t>(n);
        else
            data_ = n;
    }
    Value(int n) : Value(static_cast<std::int64_t>(n)) {}
    Value(unsigned n) : Value(static_cast<std::uint64_t>(n)) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_number() const { return type() == Type::UInt || type() == Type::Int || type() == Type::Float; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    // Unchecked accessors: callers test the type first.
    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // Member lookup on an object; nullptr when absent or not an object.
    const Value* find(std::string_view key) const {
        if (!is_object()) return nullptr;
        auto it = as_object().find(key);
        return it == as_object().end() ? nullptr : &it->second;
    }

    bool operator==(const Value& other) const = default;

  private:
    std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

}  // namespace kelvo::json
