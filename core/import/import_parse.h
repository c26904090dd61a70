#pragma once

#include <string_view>

#include "core/import/found_host.h"

namespace kelvo::imports {

// Hands a text of a known kind to its parser: MobaXterm and WinSCP texts
// through the ini reader, FileZilla's XML directly. OpenSSH texts need an
// include resolver and go to import_ssh_config instead; PuTTY sessions and
// the Tailscale status never come as a text, so those kinds give nothing.
FoundHosts import_parse(ImportSourceKind kind, std::string_view text);

}  // namespace kelvo::imports
