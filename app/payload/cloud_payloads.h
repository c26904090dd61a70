#pragma once
// The results of cloud_check, cloud_sync, share_open, share_join and
// ai_suggest as the front-end reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/payload/import_payloads.h"
#include "core/cloud/wire.h"
#include "core/error/error.h"

namespace kelvo::app::payload {

// host: the server address without its scheme; error: none when online.
#define KELVO_CLOUD_STATUS_FIELDS(X)                          \
    X(std::string, host, "host", Required)                    \
    X(bool, online, "online", Required)                       \
    X(bool, registration_open, "registration_open", Required) \
    X(std::optional<Error>, error, "error", Defaulted)
KELVO_RECORD_STRUCT(CloudStatus, KELVO_CLOUD_STATUS_FIELDS)

#define KELVO_SYNC_SUMMARY_FIELDS(X)                               \
    X(std::uint64_t, pulled, "pulled", Required)                   \
    X(std::uint64_t, pushed, "pushed", Required)                   \
    X(std::vector<SyncConflict>, conflicts, "conflicts", Required) \
    X(std::uint64_t, pending, "pending", Required)
KELVO_RECORD_STRUCT(SyncSummary, KELVO_SYNC_SUMMARY_FIELDS)

// The answer of share_open: the host's relay socket (its ticket in the
// query), the link for the guests, and the name they see.
#define KELVO_SHARE_LINK_FIELDS(X)             \
    X(std::string, socket, "socket", Required) \
    X(std::string, link, "link", Required)     \
    X(std::string, host, "host", Required)
KELVO_RECORD_STRUCT(ShareLink, KELVO_SHARE_LINK_FIELDS)

// The answer of share_join: the guest's relay socket.
#define KELVO_SHARE_GUEST_FIELDS(X) X(std::string, socket, "socket", Required)
KELVO_RECORD_STRUCT(ShareGuest, KELVO_SHARE_GUEST_FIELDS)

// An error as {code,message,detail}, or null.
std::string cloud_status_to_json(const CloudStatus& status);
std::string sync_summary_to_json(const SyncSummary& summary);
std::string share_link_to_json(const ShareLink& link);
std::string share_guest_to_json(const ShareGuest& guest);
// The answer of ai_suggest: the server's suggestions and limit as it sent them.
std::string ai_answer_to_json(const kelvo::cloud::AiAnswer& answer);

}  // namespace kelvo::app::payload

KELVO_RECORD_TRAITS(kelvo::app::payload::CloudStatus, "struct", "CloudStatus", KELVO_CLOUD_STATUS_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::SyncSummary, "struct", "SyncSummary", KELVO_SYNC_SUMMARY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ShareLink, "struct", "ShareLink", KELVO_SHARE_LINK_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ShareGuest, "struct", "ShareGuest", KELVO_SHARE_GUEST_FIELDS)
