#pragma once
// Found hosts as one line each, so parser tests compare tables of text:
//   label | address | port | user | folder a/b | key or - | password or - | tags | forwards

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/import/found_host.h"

namespace kelvo::imports::test {

inline std::string host_line(const FoundHost& host) {
    std::vector<std::string> forwards;
    for (const auto& f : host.forwards)
        forwards.push_back(fmt::format("{}>{}:{}", f.local_port, f.remote_host, f.remote_port));
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", host.label, host.address, host.port, host.username,
                       fmt::join(host.folder, "/"), host.key_file.value_or("-"), host.password.value_or("-"),
                       fmt::join(host.tags, ","), fmt::join(forwards, ","));
}

inline std::vector<std::string> host_lines(const FoundHosts& hosts) {
    std::vector<std::string> lines;
    for (const auto& host : hosts) lines.push_back(host_line(host));
    return lines;
}

}  // namespace kelvo::imports::test
