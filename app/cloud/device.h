#pragma once
// How this computer introduces itself to the cloud server at sign-in and
// sign-up; the server lists it among the account's devices.

#include <string>

#include "core/json/value.h"

namespace kelvo::app::cloud {

struct DeviceInfo {
    std::string name;      // 1 to 80 characters
    std::string platform;  // the system this build runs on
};

// COMPUTERNAME, then HOSTNAME, then /etc/hostname (an empty variable still
// wins over the later sources); trimmed; "Linux PC" when nothing is left;
// at most 80 characters. This build runs on Linux and says so.
DeviceInfo device_name();

json::Value device_info_value(const DeviceInfo& device);

}  // namespace kelvo::app::cloud
