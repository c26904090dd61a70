/*
 * Converts buffered content to and from free values, compares it, and reads single nodes as typed
 * results. Everything branches on the node's kind, which is derived from the index of the
 * variant's active alternative. The two conversions own their argument and move strings out of it
 * instead of copying where they can. Conversion and comparison recurse, so call depth follows the
 * nesting of the data. The typed readers return an error for a wrong kind or range and do not
 * convert between kinds such as number and text.
 */
#include "core/json/content.h"

namespace kelvo::json {

// The case numbers follow the order of the alternatives in Data, as do the indices in the
// factories and accessors; reordering Data means changing them all. Borrowed text (5) and owned
// text (6) are one kind to callers.
Content::Type Content::type() const {
    switch (data_.index()) {
        case 0:
            return Type::Unit;
        case 1:
            return Type::Bool;
        case 2:
            return Type::U64;
        case 3:
            return Type::I64;
        case 4:
            return Type::F64;
        case 5:
        case 6:
            return Type::String;
        case 7:
            return Type::Seq;
        default:
            return Type::Map;
    }
}

// An owned node stays a String afterwards, but its text is moved from and should not be read
// again; a borrowed node is unchanged. On any other kind str() throws std::bad_variant_access.
std::string Content::take_string() {
    if (data_.index() == 6) return std::move(std::get<6>(data_));
    return std::string(str());
}

Unexpected Content::unexpected() const {
    switch (type()) {
        case Type::Unit:
            return Unexpected::null();
        case Type::Bool:
            return Unexpected::of_bool(as_bool());
        case Type::U64:
            return Unexpected::of_unsigned(as_u64());
        case Type::I64:
            return Unexpected::of_signed(as_i64());
        case Type::F64:
            return Unexpected::of_float(as_f64());
        case Type::String:
            return Unexpected::of_string(str());
        case Type::Seq:
            return Unexpected::seq();
        case Type::Map:
            return Unexpected::map();
    }
    // The switch handles every Type, so this return is there only to give each path a value.
    return Unexpected::null();
}

bool Content::operator==(const Content& other) const {
    // Numbers of different kinds are unequal even with the same value: U64 1 is not F64 1.0. Maps
    // compare entry by entry in order, so the same entries in another order are unequal too.
    if (type() != other.type()) return false;
    switch (type()) {
        case Type::Unit:
            return true;
        case Type::Bool:
            return as_bool() == other.as_bool();
        case Type::U64:
            return as_u64() == other.as_u64();
        case Type::I64:
            return as_i64() == other.as_i64();
        case Type::F64:
            return as_f64() == other.as_f64();
        case Type::String:
            return str() == other.str();
        case Type::Seq:
            return as_seq() == other.as_seq();
        case Type::Map:
            return as_map() == other.as_map();
    }
    return false;
}

Content content_from_value(Value value) {
    switch (value.type()) {
        case Value::Type::Null:
            return Content::unit();
        case Value::Type::Bool:
            return Content::boolean(value.as_bool());
        case Value::Type::UInt:
            return Content::u64(value.as_uint());
        case Value::Type::Int:
            return Content::i64(value.as_int());
        case Value::Type::Float:
            return Content::f64(value.as_float());
        case Value::Type::String:
            return Content::owned(std::move(value.as_string()));
        case Value::Type::Array: {
            ContentSeq items;
            items.reserve(value.as_array().size());
            for (Value& v : value.as_array()) items.push_back(content_from_value(std::move(v)));
            return Content::seq(std::move(items));
        }
        case Value::Type::Object: {
            ContentMap entries;
            // The size has to be read before the loop below, which empties the object as it goes.
            entries.reserve(value.as_object().size());
            Object& members = value.as_object();
            // Keys are const while they sit in the object; extracting the node makes the key
            // movable, so neither key nor value is copied. Taking the first node each time keeps
            // the key order.
            while (!members.empty()) {
                auto node = members.extract(members.begin());
                entries.push_back(ContentEntry{Content::owned(std::move(node.key())),
                                               content_from_value(std::move(node.mapped()))});
            }
            return Content::map(std::move(entries));
        }
    }
    return Content::unit();
}

Value content_to_value(Content content) {
    switch (content.type()) {
        case Content::Type::Unit:
            return Value();
        case Content::Type::Bool:
            return Value(content.as_bool());
        case Content::Type::U64:
            return Value(content.as_u64());
        case Content::Type::I64:
            return Value(content.as_i64());
        case Content::Type::F64:
            return Value(content.as_f64());
        case Content::Type::String:
            return Value(content.take_string());
        case Content::Type::Seq: {
            Array items;
            items.reserve(content.as_seq().size());
            for (Content& c : content.as_seq()) items.push_back(content_to_value(std::move(c)));
            return Value(std::move(items));
        }
        case Content::Type::Map: {
            Object members;
            // Entries are applied in input order and a later one overwrites an earlier one: a:1
            // then a:2 leaves a:2. The input order of the keys is lost here.
            for (ContentEntry& e : content.as_map())
                members.insert_or_assign(e.key.take_string(), content_to_value(std::move(e.value)));
            return Value(std::move(members));
        }
    }
    return Value();
}

std::expected<std::uint64_t, JsonError> content_unsigned(const Content& c, std::uint64_t max,
                                                         std::string_view expected) {
    switch (c.type()) {
        case Content::Type::U64:
            // With a `max` of 65535, 70000 is an invalid value: the right kind, but out of range.
            if (c.as_u64() > max)
                return std::unexpected(json_error(msg_invalid_value(c.unexpected(), expected)));
            return c.as_u64();
        // Content read from JSON uses I64 only for negative integers, so no range test is needed
        // to refuse it.
        case Content::Type::I64:
            return std::unexpected(json_error(msg_invalid_value(c.unexpected(), expected)));
        // Floats land here even when whole: 1.0 is an invalid type, not 1.
        default:
            return std::unexpected(json_error(msg_invalid_type(c.unexpected(), expected)));
    }
}

std::expected<std::int64_t, JsonError> content_i64(const Content& c) {
    switch (c.type()) {
        case Content::Type::U64:
            // Compared as unsigned before the cast, which then cannot change the value.
            // 9223372036854775807 passes and 9223372036854775808 is refused.
            if (c.as_u64() > static_cast<std::uint64_t>(INT64_MAX))
                return std::unexpected(json_error(msg_invalid_value(c.unexpected(), "i64")));
            return static_cast<std::int64_t>(c.as_u64());
        case Content::Type::I64:
            return c.as_i64();
        default:
            return std::unexpected(json_error(msg_invalid_type(c.unexpected(), "i64")));
    }
}

std::expected<bool, JsonError> content_bool(const Content& c) {
    // No other kind stands in for a boolean: 0, 1 and "true" are all invalid types.
    if (c.type() == Content::Type::Bool) return c.as_bool();
    return std::unexpected(json_error(msg_invalid_type(c.unexpected(), "a boolean")));
}

std::expected<std::string, JsonError> content_string(Content&& c) {
    // The node gives up its text only on a match; on a mismatch it is left intact and just
    // described in the error.
    if (c.is_string()) return c.take_string();
    return std::unexpected(json_error(msg_invalid_type(c.unexpected(), "a string")));
}

}  // namespace kelvo::json
