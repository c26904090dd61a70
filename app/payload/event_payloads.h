#pragma once
// The events the back end sends the page, each with the record its payload
// is: one table, so the page's event map and the golden file that holds it
// can be checked against every event there is. Payloads travel as JSON
// values, whose objects keep their keys in byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payload/agent_payloads.h"
#include "core/json/value.h"
#include "core/model/codec_write.h"
#include "core/model/record_table.h"

namespace kelvo::app::payload {

// The payload of an event that carries nothing: null.
struct NoPayload {
    bool operator==(const NoPayload&) const = default;
};

// The window's inner size in device pixels, after it changed.
#define KELVO_WINDOW_SIZE_FIELDS(X)           \
    X(std::int64_t, width, "width", Required) \
    X(std::int64_t, height, "height", Required)
KELVO_RECORD_STRUCT(WindowSize, KELVO_WINDOW_SIZE_FIELDS)

#define KELVO_DROP_POSITION_FIELDS(X) \
    X(std::int64_t, x, "x", Required) \
    X(std::int64_t, y, "y", Required)
KELVO_RECORD_STRUCT(DropPosition, KELVO_DROP_POSITION_FIELDS)

// A system file drag over the window: "enter", "over" and "drop" carry the
// paths and where the pointer is; "leave" carries neither.
#define KELVO_DROP_REPORT_FIELDS(X)                                     \
    X(std::string, type, "type", Required)                              \
    X(std::optional<std::vector<std::string>>, paths, "paths", Omitted) \
    X(std::optional<DropPosition>, position, "position", Omitted)
KELVO_RECORD_STRUCT(DropReport, KELVO_DROP_REPORT_FIELDS)

// A tool call for the page to run; `id` comes back with the answer.
#define KELVO_AGENT_CALL_FIELDS(X)                   \
    X(json::Value, arguments, "arguments", Required) \
    X(std::string, client, "client", Required)       \
    X(std::uint64_t, id, "id", Required)             \
    X(std::string, tool, "tool", Required)
KELVO_RECORD_STRUCT(AgentCall, KELVO_AGENT_CALL_FIELDS)

// Every event: type, name on the wire, payload.
#define KELVO_EVENTS(X)                                   \
    X(VaultChanged, "vault-changed", NoPayload)           \
    X(LinkArrived, "link-arrived", NoPayload)             \
    X(MenuChosen, "menu", std::string)                    \
    X(WindowResized, "window-resized", WindowSize)        \
    X(FileDrag, "drag-drop", DropReport)                  \
    X(AgentClientsChanged, "agent-clients", AgentClients) \
    X(AgentCallArrived, "agent-call", AgentCall)

#define KELVO_EVENT_TYPE(E, wire_name, P)                   \
    struct E {                                              \
        static constexpr std::string_view name = wire_name; \
        using Payload = P;                                  \
    };
KELVO_EVENTS(KELVO_EVENT_TYPE)
#undef KELVO_EVENT_TYPE

// Calls fn(E{}) for every event, in the table's order.
#define KELVO_EVENT_VISIT(E, wire_name, P) fn(E{});
template <class Fn>
void for_each_event(Fn&& fn) {
    KELVO_EVENTS(KELVO_EVENT_VISIT)
}
#undef KELVO_EVENT_VISIT

// The payload as the JSON value the window shell sends.
template <class P>
json::Value event_payload_value(const P& payload) {
    return model::codec::to_value(payload);
}
inline json::Value event_payload_value(const NoPayload&) {
    return json::Value();
}

}  // namespace kelvo::app::payload

KELVO_RECORD_TRAITS(kelvo::app::payload::WindowSize, "struct", "WindowSize", KELVO_WINDOW_SIZE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::DropPosition, "struct", "DropPosition", KELVO_DROP_POSITION_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::DropReport, "struct", "DropReport", KELVO_DROP_REPORT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::AgentCall, "struct", "AgentCall", KELVO_AGENT_CALL_FIELDS)
