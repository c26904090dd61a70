#pragma once

#include <string_view>

#include "core/import/found_host.h"

namespace kelvo::imports {

// Hands a text of a known kind to its parser: MobaXterm and WinSCP texts
// through the ini reader, FileZilla's XML directly, PuTTY's sessions from a
// registry export. OpenSSH texts need an include resolver and go to
// import_ssh_config instead; the Tailscale status never comes as a text, so
// that kind gives nothing.
FoundHosts import_parse(ImportSourceKind kind, std::string_view text);

}  // namespace kelvo::imports
