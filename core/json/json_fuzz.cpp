// libFuzzer target: the JSON reader, writer and the store readers must turn any
// bytes into a value or a positioned failure, never a crash, a hang or a leak.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#ifndef KELVO_FUZZ_JSON_ONLY
#include "core/model/records_json.h"
#endif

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

template <class R>
void check_decoded(const R& result, std::string_view text) {
    if (!result) check_fault(result.error(), text);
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

#ifndef KELVO_FUZZ_JSON_ONLY
    check_decoded(model::vault_data_from_json_text(text), text);
    check_decoded(model::known_hosts_from_json_text(text), text);
    check_decoded(model::history_entries_from_json(text), text);
    check_decoded(model::endpoint_from_json_text(text), text);
    if (value) {
        (void)model::host_from_value(*value);
        (void)model::ssh_key_from_value(*value);
    }

    // A host's login read from text, where the usual form takes a shorter road,
    // agrees with the same object read from buffered content.
    json::Reader buffered(text);
    auto auth_content = buffered.read_content();
    if (auth_content && buffered.end()) {
        auto from_text = model::host_auth_from_json(text);
        auto from_content = model::host_auth_from_content(std::move(*auth_content));
        check(from_text.has_value() == from_content.has_value());
        if (from_text)
            check(*from_text == *from_content);
        else
            check(from_text.error().message == from_content.error().message);
    }
#endif
    return 0;
}
