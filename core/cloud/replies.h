#pragma once
// The records inside the cloud server's JSON answers: the items of a sync
// pull, the results of a push, the account's devices and the suggestions of
// an AI answer. The reply readers read each answer's outer object and hand
// the member arrays to the list readers here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/model/record_table.h"
#include "core/model/uuid.h"

namespace kelvo::cloud {

template <class T>
using Decoded = std::expected<T, JsonError>;

using OptValue = std::optional<json::Value>;

// One sync item as the server sends it; `blob` is the sealed item in base64.
#define KELVO_WIRE_ITEM_FIELDS(X)          \
    X(model::Uuid, id, "id", Required)     \
    X(std::uint64_t, rev, "rev", Required) \
    X(bool, deleted, "deleted", Required)  \
    X(std::string, blob, "blob", Required)
KELVO_RECORD_STRUCT(WireItem, KELVO_WIRE_ITEM_FIELDS)

// The server's answer for one pushed change; `status` and `item` are the
// sync engine's to interpret.
#define KELVO_WIRE_RESULT_FIELDS(X)            \
    X(model::Uuid, id, "id", Required)         \
    X(std::string, status, "status", Required) \
    X(std::uint64_t, rev, "rev", Defaulted)    \
    X(OptValue, item, "item", Defaulted)
KELVO_RECORD_STRUCT(WireResult, KELVO_WIRE_RESULT_FIELDS)

// One device of the account. The id is any text (it is only sent back to
// revoke the device); the times are seconds since 1970, passed on unchanged.
#define KELVO_DEVICE_FIELDS(X)                              \
    X(std::string, id, "id", Required)                      \
    X(std::string, name, "name", Required)                  \
    X(std::string, platform, "platform", Required)          \
    X(std::int64_t, created_at, "created_at", Required)     \
    X(std::int64_t, last_seen_at, "last_seen_at", Required) \
    X(bool, current, "current", Required)
KELVO_RECORD_STRUCT(Device, KELVO_DEVICE_FIELDS)

// One suggested command.
#define KELVO_AI_SUGGESTION_FIELDS(X)                    \
    X(std::string, command, "command", Required)         \
    X(std::string, explanation, "explanation", Required) \
    X(bool, danger, "danger", Required)
KELVO_RECORD_STRUCT(AiSuggestion, KELVO_AI_SUGGESTION_FIELDS)

using WireItems = std::vector<WireItem>;
using WireResults = std::vector<WireResult>;
using Devices = std::vector<Device>;
using AiSuggestions = std::vector<AiSuggestion>;

// Element readers, for an array the caller has opened: the next element as a
// record (object or array form), nullopt once the array has ended (its `]`
// consumed), or the reader's failure with its position.
Decoded<std::optional<WireItem>> wire_item_visit_json(json::Reader& in);
Decoded<std::optional<WireResult>> wire_result_visit_json(json::Reader& in);
Decoded<std::optional<Device>> device_visit_json(json::Reader& in);
Decoded<std::optional<AiSuggestion>> ai_suggestion_visit_json(json::Reader& in);

// List readers: every element of the opened array up to its end, in order;
// the first failing element fails the whole list.
Decoded<WireItems> wire_items_from_json(json::Reader& in);
Decoded<WireResults> wire_results_from_json(json::Reader& in);
Decoded<Devices> devices_from_json(json::Reader& in);
Decoded<AiSuggestions> ai_suggestions_from_json(json::Reader& in);

// One member of a compact object being written: a comma unless `first`, the
// key, a colon and the text as a JSON string.
void write_str_entry(std::string& out, bool first, std::string_view key, std::string_view text);

}  // namespace kelvo::cloud

KELVO_RECORD_TRAITS(kelvo::cloud::WireItem, "struct", "WireItem", KELVO_WIRE_ITEM_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::WireResult, "struct", "WireResult", KELVO_WIRE_RESULT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::Device, "struct", "Device", KELVO_DEVICE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::AiSuggestion, "struct", "AiSuggestion", KELVO_AI_SUGGESTION_FIELDS)
