#pragma once
// Read-only access to the current user's part of a registry of settings, as
// PuTTY, WinSCP and MobaXterm keep their sessions there. Keys are opened by
// their path under the user's root; what cannot be opened or listed is
// simply not there. On this system PuTTY's session files stand behind it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/registry_value.h"

namespace kelvo::app::import {

using imports::mobaxterm_key;
using imports::putty_sessions_key;
using imports::registry_string_value;
using imports::registry_value_text;
using imports::RegistryType;
using imports::RegistryValue;
using imports::winscp_sessions_key;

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

}  // namespace kelvo::app::import
