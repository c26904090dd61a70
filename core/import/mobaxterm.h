#pragma once
// MobaXterm's bookmarks (MobaXterm.ini, or its registry key read into the
// same sections) as a source of hosts.

#include <string>
#include <string_view>
#include <vector>

#include "core/import/found_host.h"
#include "core/import/ini.h"

namespace kelvo::imports {

// Undoes MobaXterm's escapes ("__DIEZE__" for "#", "__PIPE__", "__PTVIRG__",
// "__DBLQUO__", "__QUOTE__", and "__PERCENT__" last, so "__PERCENT__20"
// becomes "%20" and nothing more).
std::string mobaxterm_unescape(std::string_view text);

// The SSH bookmarks (session type 0) of the "Bookmarks*" sections, in section
// and entry order, each section's "SubRep" giving the folder.
FoundHosts import_mobaxterm_bookmarks(const std::vector<IniSection>& sections);

}  // namespace kelvo::imports
