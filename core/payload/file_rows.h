#pragma once
// The rows of remote and local folder listings and the stamp of a local file,
// built by core/sftp and core/localfs and written by the command layer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/record_table.h"
#include "core/payload/payload_record.h"

namespace kelvo::payload {

// What a listed entry itself is; a link to a folder is Symlink with is_dir.
enum class EntryKind : std::uint8_t { File, Dir, Symlink, Other };
inline constexpr std::array<std::string_view, 4> entry_kind_names{"file", "dir", "symlink", "other"};
KELVO_PAYLOAD_ENUM(EntryKind, entry_kind_name, entry_kind_names)

// modified: whole seconds of Unix time; permissions: the server's mode bits
// (always none on this computer); target: where a link points; raw_path: the
// exact path as core/text/path_text writes it, only when `path` lost bytes.
#define KELVO_FILE_ENTRY_FIELDS(X)                                         \
    X(std::string, name, "name", Required)                                 \
    X(std::string, path, "path", Required)                                 \
    X(EntryKind, kind, "kind", Required)                                   \
    X(bool, is_dir, "is_dir", Required)                                    \
    X(std::uint64_t, size, "size", Required)                               \
    X(std::optional<std::uint32_t>, modified, "modified", Defaulted)       \
    X(std::optional<std::uint32_t>, permissions, "permissions", Defaulted) \
    X(std::optional<std::string>, target, "target", Defaulted)             \
    X(std::optional<std::string>, raw_path, "raw_path", Omitted)
KELVO_RECORD_STRUCT(FileEntry, KELVO_FILE_ENTRY_FIELDS)

// modified_ms: 0 for a time before 1970.
#define KELVO_LOCAL_STAMP_FIELDS(X)          \
    X(std::uint64_t, size, "size", Required) \
    X(std::uint64_t, modified_ms, "modified_ms", Required)
KELVO_RECORD_STRUCT(LocalStamp, KELVO_LOCAL_STAMP_FIELDS)

}  // namespace kelvo::payload

KELVO_RECORD_TRAITS(kelvo::payload::FileEntry, "struct", "FileEntry", KELVO_FILE_ENTRY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::LocalStamp, "struct", "LocalStamp", KELVO_LOCAL_STAMP_FIELDS)
