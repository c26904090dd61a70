#pragma once
// What the host import and the cloud sync answer: import sources with their
// hosts, the import count, Tailscale peers, sync conflicts, devices, and the
// change objects of a sync push.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/replies.h"
#include "core/json/value.h"
#include "core/model/uuid.h"
#include "core/payload/argument_records.h"
#include "core/payload/import_kind.h"
#include "core/payload/payload_record.h"

namespace kelvo::app::payload {

using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

using kelvo::payload::import_source_kind_name;
using kelvo::payload::import_source_kind_names;
using kelvo::payload::ImportSourceKind;

// Hosts and forwards an import found; the front-end sends them back to
// import_apply, so they are declared with the command inputs.
using kelvo::payload::FoundForward;
using kelvo::payload::FoundForwards;
using kelvo::payload::FoundHost;

// A found host as the scan shows it: the FoundHost keys, then whether a saved
// host matches, the key file's last path part, and whether that file exists.
#define KELVO_SCANNED_HOST_FIELDS(X)            \
    X(bool, exists, "exists", Required)         \
    X(OptText, key_name, "key_name", Defaulted) \
    X(bool, key_found, "key_found", Required)
KELVO_PAYLOAD_STRUCT_EXTENDS(ScannedHost, FoundHost, KELVO_SCANNED_HOST_FIELDS)
void put(std::string& out, const ScannedHost& host);

using ScannedHosts = std::vector<ScannedHost>;

#define KELVO_IMPORT_SOURCE_FIELDS(X)              \
    X(ImportSourceKind, kind, "kind", Required)    \
    X(std::string, location, "location", Required) \
    X(ScannedHosts, hosts, "hosts", Required)
KELVO_RECORD_STRUCT(ImportSource, KELVO_IMPORT_SOURCE_FIELDS)

// keys_skipped: file names of the key files that could not be taken.
#define KELVO_IMPORT_RESULT_FIELDS(X)            \
    X(std::uint64_t, hosts, "hosts", Required)   \
    X(std::uint64_t, groups, "groups", Required) \
    X(std::uint64_t, keys, "keys", Required)     \
    X(Texts, keys_skipped, "keys_skipped", Required)
KELVO_RECORD_STRUCT(ImportResult, KELVO_IMPORT_RESULT_FIELDS)

#define KELVO_TAILSCALE_PEER_FIELDS(X)     \
    X(std::string, dns, "dns", Required)   \
    X(std::string, name, "name", Required) \
    X(Texts, ips, "ips", Required)         \
    X(bool, online, "online", Required)    \
    X(bool, ssh, "ssh", Required)
KELVO_RECORD_STRUCT(TailscalePeer, KELVO_TAILSCALE_PEER_FIELDS)

enum class ConflictResolution : std::uint8_t { KeptBoth, KeptEdited, Restored, Replaced };
inline constexpr std::array<std::string_view, 4> conflict_resolution_names{"kept_both", "kept_edited",
                                                                           "restored", "replaced"};
KELVO_PAYLOAD_ENUM(ConflictResolution, conflict_resolution_name, conflict_resolution_names)

// item: "host", "group", "identity", "key", "snippet" or "settings".
#define KELVO_SYNC_CONFLICT_FIELDS(X)                         \
    X(ConflictResolution, resolution, "resolution", Required) \
    X(std::string, item, "item", Required)                    \
    X(std::string, name, "name", Required)
KELVO_RECORD_STRUCT(SyncConflict, KELVO_SYNC_CONFLICT_FIELDS)

// A device of the account, as the cloud server lists it (read in core/cloud).
using ::kelvo::cloud::Device;

// A device as the devices list hands it to the page: the server's record,
// and whether it may be a left-over of a sign-in on this computer whose
// answer was lost (see cloud_devices), which the user may want to revoke.
#define KELVO_LISTED_DEVICE_FIELDS(X) \
    KELVO_DEVICE_FIELDS(X)            \
    X(bool, maybe_left_over, "maybe_left_over", Required)
KELVO_RECORD_STRUCT(ListedDevice, KELVO_LISTED_DEVICE_FIELDS)

// One outgoing item of a sync push, as far as its change object needs it.
struct PushItem {
    model::Uuid id;
    std::uint64_t base_rev = 0;
    bool deleted = false;
    std::vector<std::uint8_t> sealed;
};

void import_source_kind_to_json(ImportSourceKind kind, std::string& out);
void found_forward_to_json(const FoundForward& forward, std::string& out);
// The FoundHost keys alone, without braces, so a ScannedHost can follow on.
void found_host_to_json(const FoundHost& host, std::string& out);
void scanned_host_to_json(const ScannedHost& host, std::string& out);
void tailscale_peer_to_json(const TailscalePeer& peer, std::string& out);
void sync_conflict_to_json(const SyncConflict& conflict, std::string& out);
void conflict_resolution_entry_to_json(ConflictResolution resolution, std::string& out);

// Command results, each a JSON text of its own.
std::string import_source_to_json(const ImportSource& source);
std::string import_sources_to_json(const std::vector<ImportSource>& sources);
std::string import_result_to_json(const ImportResult& result);
std::string tailscale_peers_to_json(const std::vector<TailscalePeer>& peers);
std::string sync_conflicts_to_json(const std::vector<SyncConflict>& conflicts);
std::string device_list_to_json(const std::vector<ListedDevice>& devices);

// Appends one change object {base_rev, blob, deleted, id} per item, in order;
// blob is the sealed bytes in padded standard base64.
void sync_push_items_to_values(std::span<const PushItem> items, json::Array& changes);

}  // namespace kelvo::app::payload

KELVO_RECORD_TRAITS(kelvo::app::payload::ScannedHost, "struct", "ScannedHost", KELVO_SCANNED_HOST_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ImportSource, "struct", "ImportSource", KELVO_IMPORT_SOURCE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ImportResult, "struct", "ImportResult", KELVO_IMPORT_RESULT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::TailscalePeer, "struct", "TailscalePeer",
                    KELVO_TAILSCALE_PEER_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::SyncConflict, "struct", "SyncConflict", KELVO_SYNC_CONFLICT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ListedDevice, "struct", "ListedDevice", KELVO_LISTED_DEVICE_FIELDS)
