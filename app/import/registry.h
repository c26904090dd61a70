#pragma once
// Read-only access to the current user's part of a registry of settings, as
// PuTTY, WinSCP and MobaXterm keep their sessions there. Keys are opened by
// their path under the user's root; what cannot be opened or listed is
// simply not there. On this system PuTTY's session files stand behind it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app::import {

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

class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
    // Where the key is, as the user is shown it.
    virtual std::string location() const = 0;
    // Subkey names in the order the registry lists them.
    virtual std::vector<std::string> subkeys() = 0;
    // None when the subkey does not open.
    virtual std::unique_ptr<RegistryKey> subkey(std::string_view name) = 0;
    // The values in the order the registry lists them.
    virtual std::vector<RegistryValue> values() = 0;
};

class RegistryReader {
  public:
    virtual ~RegistryReader() = default;
    // A key by its path under the user's root ("Software\\Vendor\\Program"); none when it does not open.
    virtual std::unique_ptr<RegistryKey> open(std::string_view path) = 0;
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

}  // namespace kelvo::app::import
