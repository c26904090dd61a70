#pragma once
// A file that the registry editor wrote by exporting a key: the registry in a
// file, so the sessions a reader takes from the registry come from it alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/registry_value.h"
#include "core/import/sessions.h"

namespace kelvo::imports {

// True when the text's first line (after any byte order mark) is an export's
// header: "Windows Registry Editor Version 5.00" or "REGEDIT4".
bool reg_export_text(std::string_view text);

// The text of a file held in UTF-16LE with its byte order mark, as the
// registry editor writes exports, when it is an export; none otherwise.
std::optional<std::string> reg_export_utf16_text(std::string_view bytes);

struct RegExportKey {
    std::string path;                   // as written between the brackets
    std::vector<RegistryValue> values;  // in file order
};

// The keys in file order, each as often as it is written. Deletions ("[-...]",
// "name"=-) and lines that cannot be read are left out.
std::vector<RegExportKey> reg_export_keys(std::string_view text);

// PuTTY's saved sessions in an export: the keys directly under the current
// user's sessions key, names as stored (percent-encoded) and compared, as the
// registry compares them, without regard to ASCII case. A session written
// twice is merged; a later value replaces an earlier one, as importing the
// file would leave it.
std::vector<PuttySession> reg_export_putty_sessions(std::string_view text);

}  // namespace kelvo::imports
