/*
 * Writes the import, Tailscale, sync-conflict and device payloads as JSON text, and builds the
 * change objects of a sync push as JSON values. Single items are appended to a caller's buffer and
 * command results returned as whole texts. A scanned host is the special case, joined from two
 * member lists.
 */
#include "app/payload/import_payloads.h"

#include "core/text/base64.h"

namespace kelvo::app::payload {

using kelvo::payload::payload_text;
using model::codec::put;

// A scanned host is one flat object: the found host's keys, then its own.
void put(std::string& out, const ScannedHost& host) {
    out += '{';
    // Must come first: it writes the FoundHost members as the start of the object, and the false
    // in the next call says that members already precede its own, so a comma is due.
    found_host_to_json(host, out);
    model::codec::put_members(out, host, false);
    out += '}';
}

void import_source_kind_to_json(ImportSourceKind kind, std::string& out) {
    put(out, kind);
}
void found_forward_to_json(const FoundForward& forward, std::string& out) {
    put(out, forward);
}
void found_host_to_json(const FoundHost& host, std::string& out) {
    model::codec::put_members(out, host, true);
}
void scanned_host_to_json(const ScannedHost& host, std::string& out) {
    put(out, host);
}
void tailscale_peer_to_json(const TailscalePeer& peer, std::string& out) {
    put(out, peer);
}
void sync_conflict_to_json(const SyncConflict& conflict, std::string& out) {
    put(out, conflict);
}
void conflict_resolution_entry_to_json(ConflictResolution resolution, std::string& out) {
    put(out, resolution);
}

std::string import_source_to_json(const ImportSource& source) {
    return payload_text(source);
}
std::string import_sources_to_json(const std::vector<ImportSource>& sources) {
    return payload_text(sources);
}
std::string import_result_to_json(const ImportResult& result) {
    return payload_text(result);
}
std::string tailscale_peers_to_json(const std::vector<TailscalePeer>& peers) {
    return payload_text(peers);
}
std::string sync_conflicts_to_json(const std::vector<SyncConflict>& conflicts) {
    return payload_text(conflicts);
}
std::string device_list_to_json(const std::vector<ListedDevice>& devices) {
    return payload_text(devices);
}

// Entries already in changes stay in front. A deleted item still gets all four keys, blob
// included. As an example of the encoding, the bytes 1, 2, 3 become "AQID" and a lone byte 1
// becomes "AQ==".
void sync_push_items_to_values(std::span<const PushItem> items, json::Array& changes) {
    for (const auto& item : items) {
        json::Object change;
        change.insert_or_assign("id", json::Value(model::uuid_to_string(item.id)));
        change.insert_or_assign("base_rev", json::Value(item.base_rev));
        change.insert_or_assign("deleted", json::Value(item.deleted));
        change.insert_or_assign("blob", json::Value(text::base64_encode(item.sealed)));
        changes.push_back(json::Value(std::move(change)));
    }
}

}  // namespace kelvo::app::payload
