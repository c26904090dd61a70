#pragma once
// The line and number rules the probe readers share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::probes {

// The parts between runs of white space; empty parts do not count.
std::vector<std::string_view> split_white_space(std::string_view text);

// An optional "+" and at least one ASCII digit, nothing else, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The first line of the output (without its line ending), trimmed.
std::string first_line_trimmed(std::string_view text);

}  // namespace kelvo::probes
