#pragma once
// The records of the cloud server's answers and the readers of a whole reply
// text: exactly one JSON value, blanks around it, nothing after it. Each record
// reads as an object (unknown keys skipped, a repeated key refused) or as an
// array of its values in declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/client.h"
#include "core/cloud/replies.h"
#include "core/error/error.h"
#include "core/json/reader.h"
#include "core/model/codec_text.h"

namespace kelvo::cloud {

#define KELVO_SERVER_ERROR_FIELDS(X)       \
    X(std::string, code, "code", Required) \
    X(std::string, message, "message", Required)
KELVO_RECORD_STRUCT(ServerError, KELVO_SERVER_ERROR_FIELDS)

#define KELVO_SERVER_INFO_FIELDS(X)        \
    X(std::string, name, "name", Required) \
    X(std::uint32_t, api, "api", Required) \
    X(std::string, registration, "registration", Required)
KELVO_RECORD_STRUCT(ServerInfo, KELVO_SERVER_INFO_FIELDS)

// Key derivation settings; written in a body with its keys in byte order
// (alg, m, p, t).
#define KELVO_KDF_PARAMS_FIELDS(X)       \
    X(std::string, alg, "alg", Required) \
    X(std::uint32_t, m, "m", Required)   \
    X(std::uint32_t, t, "t", Required)   \
    X(std::uint32_t, p, "p", Required)
KELVO_RECORD_STRUCT(KdfParams, KELVO_KDF_PARAMS_FIELDS)

#define KELVO_PRELOGIN_FIELDS(X)       \
    X(KdfParams, kdf, "kdf", Required) \
    X(std::string, kdf_salt, "kdf_salt", Required)
KELVO_RECORD_STRUCT(Prelogin, KELVO_PRELOGIN_FIELDS)

using OptText = std::optional<std::string>;

// `wrapped_vault_key` may be missing or null: sign-up does not read it.
#define KELVO_SIGNED_FIELDS(X)                       \
    X(std::string, user_id, "user_id", Required)     \
    X(std::string, device_id, "device_id", Required) \
    X(std::string, token, "token", Required)         \
    X(OptText, wrapped_vault_key, "wrapped_vault_key", Defaulted)
KELVO_RECORD_STRUCT(Signed, KELVO_SIGNED_FIELDS)

#define KELVO_EMAIL_REPLY_FIELDS(X) X(std::string, email, "email", Required)
KELVO_RECORD_STRUCT(AccountResponse, KELVO_EMAIL_REPLY_FIELDS)
KELVO_RECORD_STRUCT(Changed, KELVO_EMAIL_REPLY_FIELDS)

#define KELVO_DEVICES_RESPONSE_FIELDS(X) X(Devices, devices, "devices", Required)
KELVO_RECORD_STRUCT(DevicesResponse, KELVO_DEVICES_RESPONSE_FIELDS)

#define KELVO_PULL_RESPONSE_FIELDS(X)            \
    X(WireItems, items, "items", Required)       \
    X(std::uint64_t, cursor, "cursor", Required) \
    X(bool, more, "more", Required)
KELVO_RECORD_STRUCT(PullResponse, KELVO_PULL_RESPONSE_FIELDS)

#define KELVO_PUSH_RESPONSE_FIELDS(X) X(WireResults, results, "results", Required)
KELVO_RECORD_STRUCT(PushResponse, KELVO_PUSH_RESPONSE_FIELDS)

// A new sharing room and the ticket that takes its host seat.
#define KELVO_OPENED_FIELDS(X)             \
    X(std::string, room, "room", Required) \
    X(std::string, ticket, "ticket", Required)
KELVO_RECORD_STRUCT(Opened, KELVO_OPENED_FIELDS)

using OptTime = std::optional<std::int64_t>;

// Seconds since 1970 in `limited_until`: no answer now, ask again from then.
#define KELVO_AI_ANSWER_FIELDS(X)                          \
    X(AiSuggestions, suggestions, "suggestions", Required) \
    X(OptTime, limited_until, "limited_until", Defaulted)
KELVO_RECORD_STRUCT(AiAnswer, KELVO_AI_ANSWER_FIELDS)

}  // namespace kelvo::cloud

KELVO_RECORD_TRAITS(kelvo::cloud::ServerError, "struct", "ServerError", KELVO_SERVER_ERROR_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::ServerInfo, "struct", "ServerInfo", KELVO_SERVER_INFO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::KdfParams, "struct", "KdfParams", KELVO_KDF_PARAMS_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::Prelogin, "struct", "Prelogin", KELVO_PRELOGIN_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::Signed, "struct", "Signed", KELVO_SIGNED_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::AccountResponse, "struct", "AccountResponse", KELVO_EMAIL_REPLY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::Changed, "struct", "Changed", KELVO_EMAIL_REPLY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::DevicesResponse, "struct", "DevicesResponse", KELVO_DEVICES_RESPONSE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::PullResponse, "struct", "PullResponse", KELVO_PULL_RESPONSE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::PushResponse, "struct", "PushResponse", KELVO_PUSH_RESPONSE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::Opened, "struct", "Opened", KELVO_OPENED_FIELDS)
KELVO_RECORD_TRAITS(kelvo::cloud::AiAnswer, "struct", "AiAnswer", KELVO_AI_ANSWER_FIELDS)

namespace kelvo::cloud {

// One whole reply text as the record T.
template <class T>
Decoded<T> reply_from_text(std::string_view text) {
    json::Reader in(text);
    auto record = TRY(model::codec::from_text<T>(in));
    TRY(in.end());
    return record;
}

// A 2xx body read as T: Cloud "unexpected answer: " with the reader's fault.
template <class T>
Result<T> read_reply(std::string_view body) {
    auto record = reply_from_text<T>(body);
    if (!record) return std::unexpected(Error::cloud("unexpected answer: " + record.error().text()));
    return std::move(*record);
}

template <class T>
Result<T> cloud_call(CloudClient& client, const CloudRequest& request) {
    auto body = TRY(cloud_send(client, request));
    return read_reply<T>(body);
}

}  // namespace kelvo::cloud
