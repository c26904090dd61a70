#pragma once
// PuTTY's and WinSCP's saved sessions as sources of hosts.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/found_host.h"
#include "core/import/ini.h"

namespace kelvo::imports {

// One PuTTY session as discovery reads it: the stored (percent-encoded) name
// and its values as text, by value name.
struct PuttySession {
    std::string name;
    std::map<std::string, std::string> values;
};

// "%XX" (two hex digits) becomes that byte; anything else is copied; the
// bytes are then read as UTF-8 with U+FFFD for what is not. A leading byte
// order mark is no part of the name.
std::string percent_decode_name(std::string_view text);

// SSH sessions (or sessions without a protocol) with a host name, except the
// "Default Settings" one, in input order.
FoundHosts import_putty_sessions(const std::vector<PuttySession>& sessions);

// The "Sessions\<path>" sections with a host name and a file protocol up to 2
// (SFTP, SCP, or SFTP with SCP fallback); the path's parts before the last
// give the folder.
FoundHosts import_winscp_sessions(const std::vector<IniSection>& sections);

}  // namespace kelvo::imports
