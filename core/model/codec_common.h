#pragma once
// Pieces shared by the three read paths: the expected texts of a record, the
// seen-field set, and the per-type expected texts. Internal to core/model.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json/messages.h"
#include "core/model/records.h"

namespace kelvo::model::codec {

template <class T>
using Decoded = std::expected<T, JsonError>;

inline JsonError fault(std::string message) {
    return json::json_error(std::move(message));
}

// "struct Host": the expected text of a record of the wrong JSON type.
template <IsRecord R>
std::string record_type_text() {
    return fmt::format("{} {}", RecordTraits<R>::kind, RecordTraits<R>::name);
}

// "struct Host with 14 elements", "struct variant HostAuth::Identity with 1 element".
template <IsRecord R>
std::string record_array_text() {
    constexpr std::size_t n = field_count<R>;
    return fmt::format("{} {} with {} element{}", RecordTraits<R>::kind, RecordTraits<R>::name, n,
                       n == 1 ? "" : "s");
}

inline constexpr std::string_view host_auth_type_text = "internally tagged enum HostAuth";
inline constexpr std::string_view uuid_expected = "a formatted UUID string";

inline JsonError uuid_fault(const std::string& reason) {
    return fault("UUID parsing failed: " + reason);
}

template <IsRecord R>
using Seen = std::bitset<field_count<R>>;

// After an object: the first required field not seen, in declaration order,
// fails; the others keep their defaults (the record starts default-built).
template <IsRecord R>
std::optional<std::string_view> first_missing(const Seen<R>& seen) {
    std::optional<std::string_view> missing;
    for_each_field<R>([&](const auto& field, auto index) {
        if (field.presence == Presence::Required && !seen[index]) {
            missing = field.key;
            return false;
        }
        return true;
    });
    return missing;
}

// After an array closed before field `from`: the position of the first
// required field at or after it, if any.
template <IsRecord R>
std::optional<std::size_t> first_required_from(std::size_t from) {
    std::optional<std::size_t> position;
    for_each_field<R>([&](const auto& field, auto index) {
        if (index >= from &&
            (field.presence == Presence::Required || field.presence == Presence::SeqRequired)) {
            position = index;
            return false;
        }
        return true;
    });
    return position;
}

}  // namespace kelvo::model::codec
