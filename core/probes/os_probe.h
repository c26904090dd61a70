#pragma once
// Recognising a server's operating system from its os-release data, or from
// its kernel name where that data is missing or unusable.

#include <optional>
#include <string>
#include <string_view>

#include "core/model/records.h"

namespace kelvo::probes {

// Prints /etc/os-release (when there is one), an empty line, then the kernel
// name and the macOS version on lines of their own.
inline constexpr std::string_view os_script =
    "cat /etc/os-release 2>/dev/null; echo; echo \"KELVO_KERNEL=$(uname -s 2>/dev/null)\"; "
    "echo \"KELVO_MACOS=$(sw_vers -productVersion 2>/dev/null)\"";

// Lower-cased, when 1 to 40 bytes of ASCII letters, digits, "-", "_" and ".".
std::optional<std::string> normalize_os_token(std::string_view text);

// None when neither the os-release ID nor the kernel name is recognised.
std::optional<model::HostOs> parse_remote_os(std::string_view text);

}  // namespace kelvo::probes
