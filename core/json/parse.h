#pragma once
// Whole-text parsing into a free JSON value.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/error/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace kelvo::json {

// Parses one JSON value followed only by white space. Objects keep their keys
// in byte order and a repeated key keeps its last value. Faults carry the line
// and column of the text ("trailing characters at line 1 column 3").
std::expected<Value, JsonError> parse_value(std::string_view text,
                                            std::uint32_t depth_limit = default_depth_limit);

}  // namespace kelvo::json
