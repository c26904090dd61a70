/*
 * Builds model records with fixed, predictable contents, and pulled items as a sync would receive
 * them. Record ids come from one small number, so a test can name the same record again by
 * repeating it. For a live item the body is written as JSON, then sealed with a TestKey and bound
 * to the item's id; a deletion carries only its id and revision.
 */
#pragma once
// Small records and sealed items for the sync tests.

#include <cstdint>
#include <string>
#include <vector>

#include "core/cloud/seal.h"
#include "core/model/item_body.h"
#include "core/model/records.h"
#include "core/sync/apply.h"

namespace kelvo::sync::test {

// The same n gives the same id whatever the record type: host(1) and group(1) share one. The fixed
// first byte keeps id(0) from being all zeros.
inline model::Uuid id(std::uint8_t n) {
    model::Uuid u;
    u.bytes[0] = 0x40;
    u.bytes[15] = n;
    return u;
}

inline model::Host host(std::uint8_t n, std::string label, std::string address = "10.0.0.1") {
    model::Host h{};
    h.id = id(n);
    h.label = std::move(label);
    h.address = std::move(address);
    h.port = 22;
    h.auth = model::HostAuthInline{"root", std::nullopt, std::nullopt};
    h.created_at = 1000;
    h.updated_at = 1000;
    return h;
}

// Without a parent the group's parent_id stays empty.
inline model::Group group(std::uint8_t n, std::string name, std::optional<model::Uuid> parent = {}) {
    model::Group g{};
    g.id = id(n);
    g.name = std::move(name);
    g.parent_id = parent;
    g.created_at = 1000;
    g.updated_at = 1000;
    return g;
}

inline model::Identity identity(std::uint8_t n, std::string label, std::string username = "deploy") {
    model::Identity i{};
    i.id = id(n);
    i.label = std::move(label);
    i.username = std::move(username);
    i.created_at = 1000;
    i.updated_at = 1000;
    return i;
}

inline model::SshKey ssh_key(std::uint8_t n, std::string label, bool synced) {
    model::SshKey k{};
    k.id = id(n);
    k.label = std::move(label);
    k.algorithm = "ssh-ed25519";
    // Reads k.label because label has already been moved from. The label "laptop" gives "PRIVATE
    // laptop" here and "SHA256:laptop" as fingerprint, so keys with different labels differ in
    // both.
    k.private_key = "PRIVATE " + k.label;
    k.public_key = "ssh-ed25519 AAAA";
    k.fingerprint = "SHA256:" + k.label;
    k.sync = synced;
    k.created_at = 1000;
    k.updated_at = 1000;
    return k;
}

inline model::Snippet snippet(std::uint8_t n, std::string name) {
    model::Snippet s{};
    s.id = id(n);
    s.name = std::move(name);
    s.script = "uptime";
    s.created_at = 1000;
    s.updated_at = 1000;
    return s;
}

inline model::KnownHost known(std::string host, std::uint16_t port, std::string key = "AAAA",
                              std::int64_t added = 1) {
    return model::KnownHost{std::move(host), port, "ssh-ed25519", std::move(key), "SHA256:x", added};
}

// A key made of one repeated byte: equal fills give equal keys, and different fills give different
// ones.
struct TestKey {
    std::array<std::uint8_t, cloud::seal_key_size> bytes{};
    explicit TestKey(std::uint8_t fill) { bytes.fill(fill); }
    cloud::SealKey span() const { return bytes; }
};

// The item id goes in as associated data, so opening the result needs the same id as well as the
// same key.
inline std::vector<std::uint8_t> seal_text(const TestKey& key, const model::Uuid& item_id,
                                           std::string_view text) {
    auto sealed = cloud::seal(key.span(), cloud::item_associated_data(item_id),
                              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // A failed seal comes back as an empty vector, with no error raised here.
    return sealed ? *sealed : std::vector<std::uint8_t>{};
}

// A pulled item carrying `body` sealed under its own id.
inline PulledItem pulled(const TestKey& key, const model::ItemBody& body, const model::Uuid& item_id,
                         std::uint64_t rev) {
    std::string text;
    model::item_body_write_json(body, text);
    return PulledItem{item_id, rev, false, seal_text(key, item_id, text)};
}

// Needs no key, since the sealed part is left empty and the flag alone marks the item as deleted.
inline PulledItem deletion(const model::Uuid& item_id, std::uint64_t rev) {
    return PulledItem{item_id, rev, true, {}};
}

}  // namespace kelvo::sync::test
