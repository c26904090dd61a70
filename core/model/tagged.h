#pragma once
// The names of the model's enumerations and tags, and their lookups with the
// decoder's unknown-variant message. Lists are in declaration order, which is
// the order the messages name them in.

#include <array>
#include <expected>
#include <string_view>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/model/records.h"

namespace kelvo::model {

inline constexpr std::array<std::string_view, 2> key_origin_names{"generated", "imported"};
inline constexpr std::array<std::string_view, 2> host_auth_kind_names{"inline", "identity"};
inline constexpr std::array<std::string_view, 7> item_kind_names{"host",    "group",    "identity", "key",
                                                                 "snippet", "settings", "host_key"};
inline constexpr std::array<std::string_view, 4> key_kind_names{"ed25519", "ecdsa_p256", "ecdsa_p384",
                                                                "rsa4096"};

// The tag key of HostAuth.
inline constexpr std::string_view host_auth_tag = "kind";

inline std::string_view key_origin_name(KeyOrigin origin) {
    return key_origin_names[static_cast<std::size_t>(origin)];
}
inline std::string_view item_kind_name(ItemKind kind) {
    return item_kind_names[static_cast<std::size_t>(kind)];
}

// Exact, case-sensitive lookups; another name fails with
// "unknown variant `{name}`, expected ..." (no position).
std::expected<KeyOrigin, JsonError> key_origin_variant_of(std::string_view name);
std::expected<ItemKind, JsonError> item_kind_from_str(std::string_view name);
// 0 for "inline", 1 for "identity": the alternative of HostAuth.
std::expected<std::size_t, JsonError> host_auth_tag_id(std::string_view name);

// The `kind` argument of key generation: a string naming the variant, or an
// object with exactly one entry whose key names it and whose value is null.
std::expected<KeyKind, JsonError> key_kind_from_value(const json::Value& value);
// The name and the variant's content (nullptr when absent) of a KeyKind.
std::expected<KeyKind, JsonError> key_kind_variant_id(std::string_view name, const json::Value* content);

}  // namespace kelvo::model
