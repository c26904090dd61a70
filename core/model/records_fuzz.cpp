// libFuzzer target: the record and store readers on every path turn any bytes
// into a record or a positioned failure, and whatever reads writes back to text
// that reads as the same record on the text, value and buffered paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/reader.h"
#include "core/model/item_body.h"
#include "core/model/records_json.h"

namespace {

using namespace kelvo;
using namespace kelvo::model;

// A trap stops the process in every build, unlike assert, which NDEBUG removes, so libFuzzer sees
// a crash and keeps the input.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

// A failure read from text is a message with a position inside the text.
void check_fault(const JsonError& fault, std::string_view text) {
    check(!fault.message.empty());
    // Lines count from 1, but a column may be 0, as for an empty text, so only its upper bound is
    // checked.
    check(fault.line >= 1);
    check(fault.column <= text.size());
}

template <class R>
void check_decoded(const R& result, std::string_view text) {
    if (!result) check_fault(result.error(), text);
}

// The store readers, and a host's login read from text (where the usual form
// takes a shorter road) against the same object read from buffered content.
void check_store_readers(std::string_view text, const json::Value* value) {
    // The same bytes go to each reader, though at most a few can accept them; the rest exercise
    // the failure paths.
    check_decoded(vault_data_from_json_text(text), text);
    check_decoded(known_hosts_from_json_text(text), text);
    check_decoded(history_entries_from_json(text), text);
    check_decoded(endpoint_from_json_text(text), text);
    // Null when the text is not one JSON value. The results are dropped, as only a crash would
    // matter here.
    if (value) {
        (void)host_from_value(*value);
        (void)ssh_key_from_value(*value);
    }

    json::Reader buffered(text);
    auto auth_content = buffered.read_content();
    // host_auth_from_json refuses trailing text, so the buffered side has to reach the end too;
    // otherwise input such as a login followed by x would fail on one side alone. Both sides must
    // then agree on success, on the record and on the message, while positions are not compared.
    if (auth_content && buffered.end()) {
        auto from_text = host_auth_from_json(text);
        auto from_content = host_auth_from_content(std::move(*auth_content));
        check(from_text.has_value() == from_content.has_value());
        if (from_text)
            check(*from_text == *from_content);
        else
            check(from_text.error().message == from_content.error().message);
    }
}

// One record type's readers and writers as plain function pointers, listed in the order in which
// the calls below fill them.
template <class T>
struct Paths {
    Decoded<T> (*text)(std::string_view);
    void (*write)(const T&, std::string&);
    json::Value (*to_value)(const T&);
    Decoded<T> (*value)(const json::Value&);
    Decoded<T> (*content)(json::Content);
};

template <class T>
void round_trip(const Paths<T>& paths, std::string_view text, const json::Value* value) {
    auto read = paths.text(text);
    if (read) {
        // What is read back is the text just written, not the input, so unknown keys and absent
        // defaults in the input don't upset the comparison.
        std::string out;
        paths.write(*read, out);
        auto again = paths.text(out);
        check(again.has_value() && *again == *read);
        auto from_value = paths.value(paths.to_value(*read));
        check(from_value.has_value() && *from_value == *read);
        json::Reader in(out);
        auto content = in.read_content();
        check(content.has_value());
        auto from_content = paths.content(std::move(*content));
        check(from_content.has_value() && *from_content == *read);
    } else {
        check(!read.error().message.empty() && read.error().line >= 1);
    }
    if (value) {
        auto from_value = paths.value(*value);
        if (!from_value) check(!from_value.error().message.empty() && from_value.error().line == 0);
        // The end is not checked here, so content is also tried from a value that has trailing
        // text after it.
        json::Reader in(text);
        if (auto content = in.read_content()) (void)paths.content(std::move(*content));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse_value(text);
    // Points into parsed, which outlives each use below.
    const json::Value* value = parsed ? &*parsed : nullptr;
    check_store_readers(text, value);

    round_trip<Host>({host_from_json, host_to_json, host_to_value, host_from_value, host_from_content}, text,
                     value);
    round_trip<Group>({group_from_json, group_to_json, group_to_value, group_from_value, group_from_content},
                      text, value);
    round_trip<Identity>(
        {identity_from_json, identity_to_json, identity_to_value, identity_from_value, identity_from_content},
        text, value);
    round_trip<SshKey>(
        {ssh_key_from_json, ssh_key_to_json, ssh_key_to_value, ssh_key_from_value, ssh_key_from_content},
        text, value);
    round_trip<Snippet>(
        {snippet_from_json, snippet_to_json, snippet_to_value, snippet_from_value, snippet_from_content},
        text, value);
    round_trip<KnownHost>({known_host_from_json, known_host_to_json, known_host_to_value,
                           known_host_from_value, known_host_from_content},
                          text, value);

    auto vault = vault_data_from_json_text(text);
    if (vault) {
        std::string out;
        vault_data_to_json(*vault, out);
        auto again = vault_data_from_json_text(out);
        check(again.has_value() && *again == *vault);
    }

    auto body = item_body_from_json_text(text);
    if (body) {
        std::string out;
        item_body_write_json(*body, out);
        auto again = item_body_from_json_text(out);
        check(again.has_value() && *again == *body);
        // The value road must bring back the same kind as well as the same data, since equality
        // covers both.
        auto from_value = item_body_deserialize_value(item_body_to_value(*body));
        check(from_value.has_value() && *from_value == *body);
    }
    // The reader takes its value over, so it gets a copy and parsed stays intact.
    if (value) (void)item_body_deserialize_value(*value);
    return 0;
}
