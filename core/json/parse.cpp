/*
 * Reads one value with a Reader, then requires the end of the text, passing on the first failure.
 */
#include "core/json/parse.h"

namespace kelvo::json {

std::expected<Value, JsonError> parse_value(std::string_view text, std::uint32_t depth_limit) {
    Reader reader(text, depth_limit);
    Value value = TRY(reader.read_value());
    TRY(reader.end());
    return value;
}

}  // namespace kelvo::json
