#pragma once
// The OpenSSH client configuration as a source of hosts: Host blocks with
// their HostName, Port, User, IdentityFile and LocalForward lines, defaults
// from "Host *" and the lines before the first block, and Include.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/import/found_host.h"

namespace kelvo::imports {

// Given one word of an Include value: the texts of the files it names, in
// reading order (none when it names nothing readable).
using IncludeResolver = std::function<std::vector<std::string>(std::string_view word)>;

struct SshConfigBlock {
    std::vector<std::string> patterns;           // the Host words; none for Match
    std::vector<std::string> local_forwards;     // every LocalForward value, in order
    std::map<std::string, std::string> options;  // lower-case keyword -> its first value
    bool skip = false;  // wildcards or negation, a Match block, or the leading unnamed block
};

// Appends the blocks of one text; `depth` is 0 for the top text. Include is
// followed up to depth 4, so at most five nested levels are read.
void ssh_config_parse_lines(std::string_view text, const IncludeResolver& resolve,
                            std::vector<SshConfigBlock>& blocks, std::size_t depth);

// One host per pattern of each usable block, in file order.
FoundHosts import_ssh_config(std::string_view text, const IncludeResolver& resolve);

// "[bind:]port host:port" read as a forward; none for a socket path, a port
// outside 1..65535 or fewer than two words.
std::optional<FoundForward> ssh_config_local_forward(std::string_view value);

// "[host]:port", else at the last ":", else at the last "/"; none otherwise.
std::optional<std::pair<std::string_view, std::string_view>> split_host_port(std::string_view text);

}  // namespace kelvo::imports
