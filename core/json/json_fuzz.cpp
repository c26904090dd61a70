// libFuzzer target: the JSON reader and writer must turn any bytes into a
// value or a positioned failure, never a crash, a hang or a leak. The record
// and store readers have their own target (core/model/records_fuzz.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// A failure read from text is a message with a position inside the text.
void check_fault(const kelvo::JsonError& fault, std::string_view text) {
    check(!fault.message.empty());
    check(fault.line >= 1);
    check(fault.column <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace kelvo;

    auto value = json::parse_value(text);
    if (value) {
        // What was read writes back to text that reads as the same value.
        std::string compact = json::write_compact(*value);
        auto again = json::parse_value(compact);
        check(again.has_value() && *again == *value);
        check(json::write_compact(*again) == compact);
        auto pretty = json::parse_value(json::write_pretty(*value));
        check(pretty.has_value() && *pretty == *value);

        // Buffered content of the same text holds the same value.
        json::Reader reader(text);
        auto content = reader.read_content();
        check(content.has_value());
        check(json::content_to_value(std::move(*content)) == *value);
    } else {
        check_fault(value.error(), text);
    }

    // Skipping accepts at least what parsing accepts.
    json::Reader skipper(text);
    auto skipped = skipper.skip_value();
    if (skipped) {
        auto end = skipper.end();
        if (value) check(end.has_value());
    } else {
        check(!value);
        check_fault(skipped.error(), text);
    }

    return 0;
}
