#pragma once
// Records that commands take as arguments and that core code also produces or
// consumes: where a started forward leads, a host found by an import scan, the
// version of a remote file, the context of a request for command suggestions.
// Each is one field list (struct, reader and writer follow it). The catalogue
// inputs (HostInput, GroupInput ...) are the vault's own, in core/vault/catalogue_inputs.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/record_table.h"

namespace kelvo::payload {

using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;
using OptU32 = std::optional<std::uint32_t>;

#define KELVO_FORWARD_TARGET_FIELDS(X)                   \
    X(std::uint16_t, local_port, "local_port", Required) \
    X(std::string, remote_host, "remote_host", Required) \
    X(std::uint16_t, remote_port, "remote_port", Required)

// Where a started forward leads.
KELVO_RECORD_STRUCT(ForwardTarget, KELVO_FORWARD_TARGET_FIELDS)
// A forward found by an import: the same three keys.
KELVO_RECORD_STRUCT(FoundForward, KELVO_FORWARD_TARGET_FIELDS)

using FoundForwards = std::vector<FoundForward>;

// A host found by an import scan, sent back with the user's choice. In the
// array form `key_file` and `password` must be there (null allowed).
#define KELVO_FOUND_HOST_FIELDS(X)                 \
    X(std::string, label, "label", Required)       \
    X(std::string, address, "address", Required)   \
    X(std::uint16_t, port, "port", Required)       \
    X(std::string, username, "username", Required) \
    X(Texts, folder, "folder", Required)           \
    X(OptText, key_file, "key_file", SeqRequired)  \
    X(OptText, password, "password", SeqRequired)  \
    X(Texts, tags, "tags", Defaulted)              \
    X(FoundForwards, forwards, "forwards", Defaulted)
KELVO_RECORD_STRUCT(FoundHost, KELVO_FOUND_HOST_FIELDS)

using FoundHosts = std::vector<FoundHost>;

// The version of a remote file as last read: size and modification time.
// In the array form both elements must be there (the time may be null).
#define KELVO_FILE_VERSION_FIELDS(X)         \
    X(std::uint64_t, size, "size", Required) \
    X(OptU32, modified, "modified", SeqRequired)
KELVO_RECORD_STRUCT(FileVersion, KELVO_FILE_VERSION_FIELDS)

// The context of a request for command suggestions.
#define KELVO_AI_ASK_FIELDS(X)                    \
    X(std::string, line, "line", Required)        \
    X(std::string, os, "os", Defaulted)           \
    X(std::string, shell, "shell", Defaulted)     \
    X(std::string, cwd, "cwd", Defaulted)         \
    X(std::string, user, "user", Defaulted)       \
    X(std::string, context, "context", Defaulted) \
    X(std::string, locale, "locale", Defaulted)
KELVO_RECORD_STRUCT(AiAsk, KELVO_AI_ASK_FIELDS)

}  // namespace kelvo::payload

KELVO_RECORD_TRAITS(kelvo::payload::ForwardTarget, "struct", "ForwardTarget", KELVO_FORWARD_TARGET_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::FoundForward, "struct", "FoundForward", KELVO_FORWARD_TARGET_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::FoundHost, "struct", "FoundHost", KELVO_FOUND_HOST_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::FileVersion, "struct", "FileVersion", KELVO_FILE_VERSION_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::AiAsk, "struct", "AiAsk", KELVO_AI_ASK_FIELDS)
