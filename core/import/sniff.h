#pragma once

#include <string_view>

#include "core/import/found_host.h"

namespace kelvo::imports {

// The kind of a pasted or opened text: a registry export is putty (its
// sessions key); otherwise, from markers anywhere in the text, in this order,
// "<FileZilla3", then a section "[Bookmarks...", then a section
// "[Sessions\..."; anything else reads as an OpenSSH client configuration.
// Never tailscale.
ImportSourceKind import_sniff(std::string_view text);

}  // namespace kelvo::imports
