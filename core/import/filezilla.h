#pragma once
// FileZilla's site manager (sitemanager.xml) as a source of hosts.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/import/found_host.h"

namespace kelvo::imports {

// One server's fields, by element name.
using ImportFields = std::map<std::string, std::string, std::less<>>;

// The field's text trimmed; none when it is missing or blank.
std::optional<std::string> import_field(const ImportFields& fields, std::string_view name);

// The SFTP servers (protocol 1) in the order their elements end, with their
// folders and base64-stored passwords. Reading stops at the first XML fault,
// keeping the servers that ended before it.
FoundHosts import_filezilla_xml(std::string_view text);

}  // namespace kelvo::imports
