#pragma once
// The vault document's records through nlohmann-json, written the way a user of
// that library would: parse to its tree, then convert the tree into our structs
// (required keys, types and ranges checked, unknown keys ignored); and the
// other way, build an ordered tree from the structs (so the keys come out in
// declaration order, as ours do) and dump it. Failures throw.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/value.h"
#include "core/model/records.h"
#include "core/model/uuid.h"

namespace bench_nlohmann {

namespace m = kelvo::model;
using nlohmann::json;
using nlohmann::ordered_json;

// ---- tree to structs

[[noreturn]] inline void fail(std::string_view what) {
    throw std::runtime_error(std::string(what));
}

inline m::Uuid to_uuid(const json& j) {
    auto id = m::uuid_parse(j.get_ref<const std::string&>());
    if (!id) fail(id.error());
    return *id;
}

inline std::uint64_t to_unsigned(const json& j, std::uint64_t max) {
    if (!j.is_number_unsigned()) fail("expected an unsigned integer");
    auto n = j.get<std::uint64_t>();
    if (n > max) fail("integer out of range");
    return n;
}

inline std::uint16_t to_u16(const json& j) {
    return static_cast<std::uint16_t>(to_unsigned(j, UINT16_MAX));
}

inline std::int64_t to_i64(const json& j) {
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) fail("integer out of range");
        return static_cast<std::int64_t>(n);
    }
    if (!j.is_number_integer()) fail("expected an integer");
    return j.get<std::int64_t>();
}

inline std::string to_text(const json& j) {
    return j.get<std::string>();
}

inline bool to_bool(const json& j) {
    return j.get<bool>();
}

inline kelvo::json::Value to_value(const json& j) {
    using kelvo::json::Value;
    switch (j.type()) {
        case json::value_t::null:
            return Value();
        case json::value_t::boolean:
            return Value(j.get<bool>());
        case json::value_t::number_unsigned:
            return Value(j.get<std::uint64_t>());
        case json::value_t::number_integer:
            return Value(j.get<std::int64_t>());
        case json::value_t::number_float:
            return Value(j.get<double>());
        case json::value_t::string:
            return Value(j.get<std::string>());
        case json::value_t::array: {
            kelvo::json::Array items;
            items.reserve(j.size());
            for (const auto& item : j) items.push_back(to_value(item));
            return Value(std::move(items));
        }
        case json::value_t::object: {
            kelvo::json::Object members;
            for (const auto& [key, item] : j.items()) members.insert_or_assign(key, to_value(item));
            return Value(std::move(members));
        }
        default:
            fail("unexpected value");
    }
}

// An optional member: absent and null both give the default.
template <class T, class F>
std::optional<T> optional_member(const json& j, const char* key, F convert) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return convert(*it);
}

template <class T, class F>
T defaulted_member(const json& j, const char* key, F convert) {
    auto it = j.find(key);
    if (it == j.end()) return T{};
    return convert(*it);
}

template <class T, class F>
std::vector<T> to_list(const json& j, F convert) {
    if (!j.is_array()) fail("expected an array");
    std::vector<T> list;
    list.reserve(j.size());
    for (const auto& item : j) list.push_back(convert(item));
    return list;
}

inline void require_object(const json& j) {
    if (!j.is_object()) fail("expected an object");
}

inline m::HostOs to_host_os(const json& j) {
    require_object(j);
    m::HostOs os;
    os.id = to_text(j.at("id"));
    os.family = optional_member<std::string>(j, "family", to_text);
    os.name = to_text(j.at("name"));
    return os;
}

inline m::PortForward to_forward(const json& j) {
    require_object(j);
    m::PortForward f;
    f.id = to_uuid(j.at("id"));
    f.label = defaulted_member<std::string>(j, "label", to_text);
    f.local_port = to_u16(j.at("local_port"));
    f.remote_host = to_text(j.at("remote_host"));
    f.remote_port = to_u16(j.at("remote_port"));
    f.auto_open = defaulted_member<bool>(j, "auto", to_bool);
    return f;
}

inline m::HostAuth to_auth(const json& j) {
    require_object(j);
    const std::string& kind = j.at("kind").get_ref<const std::string&>();
    if (kind == "inline") {
        m::HostAuthInline a;
        a.username = to_text(j.at("username"));
        a.password = optional_member<std::string>(j, "password", to_text);
        a.key_id = optional_member<m::Uuid>(j, "key_id", to_uuid);
        return a;
    }
    if (kind == "identity") return m::HostAuthIdentity{to_uuid(j.at("identity_id"))};
    fail("unknown variant");
}

inline m::Host to_host(const json& j) {
    require_object(j);
    m::Host h;
    h.id = to_uuid(j.at("id"));
    h.label = to_text(j.at("label"));
    h.address = to_text(j.at("address"));
    h.port = to_u16(j.at("port"));
    h.group_id = optional_member<m::Uuid>(j, "group_id", to_uuid);
    h.tags =
        defaulted_member<m::Texts>(j, "tags", [](const json& t) { return to_list<std::string>(t, to_text); });
    h.auth = to_auth(j.at("auth"));
    h.startup_snippet_id = optional_member<m::Uuid>(j, "startup_snippet_id", to_uuid);
    h.os = optional_member<m::HostOs>(j, "os", to_host_os);
    h.pinned = defaulted_member<bool>(j, "pinned", to_bool);
    h.forwards = defaulted_member<m::PortForwards>(
        j, "forwards", [](const json& t) { return to_list<m::PortForward>(t, to_forward); });
    h.agent_forwarding = defaulted_member<bool>(j, "agent_forwarding", to_bool);
    h.created_at = to_i64(j.at("created_at"));
    h.updated_at = to_i64(j.at("updated_at"));
    return h;
}

inline m::Group to_group(const json& j) {
    require_object(j);
    m::Group g;
    g.id = to_uuid(j.at("id"));
    g.name = to_text(j.at("name"));
    g.parent_id = optional_member<m::Uuid>(j, "parent_id", to_uuid);
    g.created_at = to_i64(j.at("created_at"));
    g.updated_at = to_i64(j.at("updated_at"));
    return g;
}

inline m::Identity to_identity(const json& j) {
    require_object(j);
    m::Identity i;
    i.id = to_uuid(j.at("id"));
    i.label = to_text(j.at("label"));
    i.username = to_text(j.at("username"));
    i.password = optional_member<std::string>(j, "password", to_text);
    i.key_id = optional_member<m::Uuid>(j, "key_id", to_uuid);
    i.created_at = to_i64(j.at("created_at"));
    i.updated_at = to_i64(j.at("updated_at"));
    return i;
}

inline m::KeyOrigin to_origin(const json& j) {
    const std::string& name = j.get_ref<const std::string&>();
    if (name == "generated") return m::KeyOrigin::Generated;
    if (name == "imported") return m::KeyOrigin::Imported;
    fail("unknown variant");
}

inline m::SshKey to_key(const json& j) {
    require_object(j);
    m::SshKey k;
    k.id = to_uuid(j.at("id"));
    k.label = to_text(j.at("label"));
    k.algorithm = to_text(j.at("algorithm"));
    k.private_key = to_text(j.at("private_key"));
    k.public_key = to_text(j.at("public_key"));
    k.fingerprint = to_text(j.at("fingerprint"));
    k.encrypted = to_bool(j.at("encrypted"));
    k.passphrase = optional_member<std::string>(j, "passphrase", to_text);
    k.origin = to_origin(j.at("origin"));
    k.sync = defaulted_member<bool>(j, "sync", to_bool);
    k.created_at = to_i64(j.at("created_at"));
    k.updated_at = to_i64(j.at("updated_at"));
    return k;
}

inline m::Snippet to_snippet(const json& j) {
    require_object(j);
    m::Snippet s;
    s.id = to_uuid(j.at("id"));
    s.name = to_text(j.at("name"));
    s.description = defaulted_member<std::string>(j, "description", to_text);
    s.script = to_text(j.at("script"));
    s.package = defaulted_member<std::string>(j, "package", to_text);
    s.targets =
        defaulted_member<m::Uuids>(j, "targets", [](const json& t) { return to_list<m::Uuid>(t, to_uuid); });
    s.created_at = to_i64(j.at("created_at"));
    s.updated_at = to_i64(j.at("updated_at"));
    return s;
}

inline m::KnownHost to_known_host(const json& j) {
    require_object(j);
    m::KnownHost k;
    k.host = to_text(j.at("host"));
    k.port = to_u16(j.at("port"));
    k.algorithm = to_text(j.at("algorithm"));
    k.public_key = to_text(j.at("public_key"));
    k.fingerprint = to_text(j.at("fingerprint"));
    k.added_at = to_i64(j.at("added_at"));
    return k;
}

inline m::CloudAccount to_cloud(const json& j) {
    require_object(j);
    m::CloudAccount c;
    c.server = to_text(j.at("server"));
    c.email = to_text(j.at("email"));
    c.user_id = to_text(j.at("user_id"));
    c.device_id = to_text(j.at("device_id"));
    c.token = to_text(j.at("token"));
    c.vault_key = to_text(j.at("vault_key"));
    c.cursor = defaulted_member<std::uint64_t>(j, "cursor",
                                               [](const json& t) { return to_unsigned(t, UINT64_MAX); });
    c.last_sync_at = optional_member<std::int64_t>(j, "last_sync_at", to_i64);
    c.revoked = defaulted_member<bool>(j, "revoked", to_bool);
    return c;
}

inline m::Synced to_synced(const json& j) {
    require_object(j);
    m::Synced s;
    s.rev = to_unsigned(j.at("rev"), UINT64_MAX);
    s.hash = to_text(j.at("hash"));
    if (auto it = j.find("base"); it != j.end()) s.base = to_value(*it);
    return s;
}

inline m::VaultData to_vault(const json& j) {
    require_object(j);
    m::VaultData v;
    v.version = static_cast<std::uint32_t>(defaulted_member<std::uint64_t>(
        j, "version", [](const json& t) { return to_unsigned(t, UINT32_MAX); }));
    v.hosts =
        defaulted_member<m::Hosts>(j, "hosts", [](const json& t) { return to_list<m::Host>(t, to_host); });
    v.groups = defaulted_member<m::Groups>(j, "groups",
                                           [](const json& t) { return to_list<m::Group>(t, to_group); });
    v.identities = defaulted_member<m::Identities>(
        j, "identities", [](const json& t) { return to_list<m::Identity>(t, to_identity); });
    v.keys =
        defaulted_member<m::SshKeys>(j, "keys", [](const json& t) { return to_list<m::SshKey>(t, to_key); });
    v.snippets = defaulted_member<m::Snippets>(
        j, "snippets", [](const json& t) { return to_list<m::Snippet>(t, to_snippet); });
    v.settings = defaulted_member<kelvo::json::Value>(j, "settings", to_value);
    v.cloud = optional_member<m::CloudAccount>(j, "cloud", to_cloud);
    v.host_keys = defaulted_member<m::KnownHosts>(
        j, "host_keys", [](const json& t) { return to_list<m::KnownHost>(t, to_known_host); });
    if (auto it = j.find("synced"); it != j.end()) {
        require_object(*it);
        for (const auto& [key, item] : it->items()) {
            auto id = m::uuid_parse(key);
            if (!id) fail(id.error());
            v.synced.insert_or_assign(*id, to_synced(item));
        }
    }
    return v;
}

inline m::VaultData read_vault(std::string_view text) {
    return to_vault(json::parse(text));
}

// ---- structs to tree

inline ordered_json from(const std::string& s) {
    return s;
}
inline ordered_json from(bool b) {
    return b;
}
inline ordered_json from(std::uint16_t n) {
    return n;
}
inline ordered_json from(std::uint32_t n) {
    return n;
}
inline ordered_json from(std::uint64_t n) {
    return n;
}
inline ordered_json from(std::int64_t n) {
    return n;
}
inline ordered_json from(const m::Uuid& id) {
    return m::uuid_to_string(id);
}
inline ordered_json from(m::KeyOrigin o) {
    return o == m::KeyOrigin::Generated ? "generated" : "imported";
}

inline ordered_json from(const kelvo::json::Value& v) {
    using T = kelvo::json::Value::Type;
    switch (v.type()) {
        case T::Null:
            return nullptr;
        case T::Bool:
            return v.as_bool();
        case T::UInt:
            return v.as_uint();
        case T::Int:
            return v.as_int();
        case T::Float:
            return v.as_float();
        case T::String:
            return v.as_string();
        case T::Array: {
            ordered_json a = ordered_json::array();
            for (const auto& item : v.as_array()) a.push_back(from(item));
            return a;
        }
        case T::Object: {
            ordered_json o = ordered_json::object();
            for (const auto& [key, item] : v.as_object()) o[key] = from(item);
            return o;
        }
    }
    return nullptr;
}

inline ordered_json from(const m::HostOs& os);
inline ordered_json from(const m::PortForward& f);
inline ordered_json from(const m::HostAuth& auth);
inline ordered_json from(const m::Host& h);
inline ordered_json from(const m::Group& g);
inline ordered_json from(const m::Identity& i);
inline ordered_json from(const m::SshKey& k);
inline ordered_json from(const m::Snippet& s);
inline ordered_json from(const m::KnownHost& k);
inline ordered_json from(const m::CloudAccount& c);
inline ordered_json from(const m::Synced& s);

template <class T>
ordered_json from(const std::optional<T>& v) {
    return v ? from(*v) : ordered_json(nullptr);
}

template <class T>
ordered_json from(const std::vector<T>& list) {
    ordered_json a = ordered_json::array();
    for (const auto& item : list) a.push_back(from(item));
    return a;
}

inline ordered_json from(const m::HostOs& os) {
    return {{"id", os.id}, {"family", from(os.family)}, {"name", os.name}};
}

inline ordered_json from(const m::PortForward& f) {
    return {{"id", from(f.id)},
            {"label", f.label},
            {"local_port", f.local_port},
            {"remote_host", f.remote_host},
            {"remote_port", f.remote_port},
            {"auto", f.auto_open}};
}

inline ordered_json from(const m::HostAuth& auth) {
    if (const auto* a = std::get_if<m::HostAuthInline>(&auth))
        return {{"kind", "inline"},
                {"username", a->username},
                {"password", from(a->password)},
                {"key_id", from(a->key_id)}};
    return {{"kind", "identity"}, {"identity_id", from(std::get<m::HostAuthIdentity>(auth).identity_id)}};
}

inline ordered_json from(const m::Host& h) {
    ordered_json o = {{"id", from(h.id)},
                      {"label", h.label},
                      {"address", h.address},
                      {"port", h.port},
                      {"group_id", from(h.group_id)},
                      {"tags", from(h.tags)},
                      {"auth", from(h.auth)},
                      {"startup_snippet_id", from(h.startup_snippet_id)},
                      {"os", from(h.os)}};
    if (h.pinned) o["pinned"] = true;
    if (!h.forwards.empty()) o["forwards"] = from(h.forwards);
    if (h.agent_forwarding) o["agent_forwarding"] = true;
    o["created_at"] = h.created_at;
    o["updated_at"] = h.updated_at;
    return o;
}

inline ordered_json from(const m::Group& g) {
    return {{"id", from(g.id)},
            {"name", g.name},
            {"parent_id", from(g.parent_id)},
            {"created_at", g.created_at},
            {"updated_at", g.updated_at}};
}

inline ordered_json from(const m::Identity& i) {
    return {{"id", from(i.id)},          {"label", i.label},
            {"username", i.username},    {"password", from(i.password)},
            {"key_id", from(i.key_id)},  {"created_at", i.created_at},
            {"updated_at", i.updated_at}};
}

inline ordered_json from(const m::SshKey& k) {
    return {{"id", from(k.id)},           {"label", k.label},
            {"algorithm", k.algorithm},   {"private_key", k.private_key},
            {"public_key", k.public_key}, {"fingerprint", k.fingerprint},
            {"encrypted", k.encrypted},   {"passphrase", from(k.passphrase)},
            {"origin", from(k.origin)},   {"sync", k.sync},
            {"created_at", k.created_at}, {"updated_at", k.updated_at}};
}

inline ordered_json from(const m::Snippet& s) {
    ordered_json o = {{"id", from(s.id)},
                      {"name", s.name},
                      {"description", s.description},
                      {"script", s.script},
                      {"package", s.package}};
    if (!s.targets.empty()) o["targets"] = from(s.targets);
    o["created_at"] = s.created_at;
    o["updated_at"] = s.updated_at;
    return o;
}

inline ordered_json from(const m::KnownHost& k) {
    return {{"host", k.host},
            {"port", k.port},
            {"algorithm", k.algorithm},
            {"public_key", k.public_key},
            {"fingerprint", k.fingerprint},
            {"added_at", k.added_at}};
}

inline ordered_json from(const m::CloudAccount& c) {
    return {{"server", c.server},   {"email", c.email},
            {"user_id", c.user_id}, {"device_id", c.device_id},
            {"token", c.token},     {"vault_key", c.vault_key},
            {"cursor", c.cursor},   {"last_sync_at", from(c.last_sync_at)},
            {"revoked", c.revoked}};
}

inline ordered_json from(const m::Synced& s) {
    ordered_json o = {{"rev", s.rev}, {"hash", s.hash}};
    if (s.base) o["base"] = from(*s.base);
    return o;
}

inline ordered_json from(const m::VaultData& v) {
    ordered_json synced = ordered_json::object();
    for (const auto& [id, item] : v.synced) synced[m::uuid_to_string(id)] = from(item);
    return {{"version", v.version},           {"hosts", from(v.hosts)},
            {"groups", from(v.groups)},       {"identities", from(v.identities)},
            {"keys", from(v.keys)},           {"snippets", from(v.snippets)},
            {"settings", from(v.settings)},   {"cloud", from(v.cloud)},
            {"host_keys", from(v.host_keys)}, {"synced", std::move(synced)}};
}

inline std::string write_vault(const m::VaultData& v) {
    return from(v).dump();
}

}  // namespace bench_nlohmann
