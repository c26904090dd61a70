#pragma once
// The ini form WinSCP and MobaXterm write their settings in.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::imports {

// One section: its name and its (key, value) entries in file order. Sections
// may share a name and keys may repeat; nothing is merged.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;

    bool operator==(const IniSection&) const = default;
};

// Lines lose leading byte order marks, then white space; empty lines and
// lines starting with ";" are skipped; "[name]" opens a section; "key=value"
// lines (split at the first "=", both sides trimmed) join the current one.
// Entries before the first section and lines without "=" are dropped.
std::vector<IniSection> ini_sections(std::string_view text);

// The first entry's value under `key` (exact), trimmed; none when absent or blank.
std::optional<std::string_view> ini_value(const IniSection& section, std::string_view key);

}  // namespace kelvo::imports
