#pragma once
// The kinds of place the host import reads. The parsers in core/import pick
// one for a pasted text; the command results write it by name.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/payload/payload_record.h"

namespace kelvo::payload {

enum class ImportSourceKind : std::uint8_t { OpenSsh, MobaXterm, Putty, WinScp, FileZilla, Tailscale };
inline constexpr std::array<std::string_view, 6> import_source_kind_names{
    "open_ssh", "moba_xterm", "putty", "win_scp", "file_zilla", "tailscale"};
KELVO_PAYLOAD_ENUM(ImportSourceKind, import_source_kind_name, import_source_kind_names)

}  // namespace kelvo::payload
