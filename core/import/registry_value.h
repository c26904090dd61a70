#pragma once
// One value of a registry of settings, as PuTTY, WinSCP and MobaXterm keep
// their sessions there, and the text the session parsers read it as.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::imports {

enum class RegistryType : std::uint8_t {
    String,          // REG_SZ
    ExpandString,    // REG_EXPAND_SZ
    MultiString,     // REG_MULTI_SZ
    Dword,           // REG_DWORD, little-endian
    DwordBigEndian,  // REG_DWORD_BIG_ENDIAN
    Binary,          // REG_BINARY
    Qword,           // REG_QWORD
    Other,
};

// One value as stored: strings in UTF-16 (little-endian code units).
struct RegistryValue {
    std::string name;
    RegistryType type = RegistryType::String;
    std::vector<std::uint8_t> data;
};

// Where the three programs keep their sessions.
inline constexpr std::string_view putty_sessions_key = "Software\\SimonTatham\\PuTTY\\Sessions";
inline constexpr std::string_view winscp_sessions_key = "Software\\Martin Prikryl\\WinSCP 2\\Sessions";
inline constexpr std::string_view mobaxterm_key = "Software\\Mobatek\\MobaXterm";

// The value as text: strings decoded from UTF-16 (unpaired surrogates
// replaced, trailing NULs dropped, the inner NULs of a multi-string turned
// into line feeds, nothing expanded), a 4-byte DWORD as its decimal number,
// anything else as empty text.
std::string registry_value_text(const RegistryValue& value);

// A string value as the registry stores the text (for readers of other stores).
RegistryValue registry_string_value(std::string name, std::string_view text);

}  // namespace kelvo::imports
