#pragma once

#include <string_view>

#include "core/import/found_host.h"

namespace kelvo::imports {

// The kind of a pasted or opened text: a registry export is putty (its
// sessions key); otherwise from the markers in its first 4000 characters:
// "<FileZilla3", then "[Bookmarks", then "[Sessions\"; anything else reads as
// an OpenSSH client configuration. Never tailscale.
ImportSourceKind import_sniff(std::string_view text);

}  // namespace kelvo::imports
