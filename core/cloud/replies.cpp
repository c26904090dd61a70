/*
 * Reads arrays of server records through a JSON reader and writes string members of objects. One
 * template reads a single element through the record codec, a second repeats it until the array
 * ends, and the public readers only fix the record type. The caller opens the array first, and the
 * same reader carries the position throughout.
 */
#include "core/cloud/replies.h"

#include "core/json/writer.h"
#include "core/model/codec_text.h"

namespace kelvo::cloud {

namespace {

// The nested result keeps three outcomes apart: a record, the array's end as an empty optional,
// and a failure, which TRY passes up.
template <class T>
Decoded<std::optional<T>> visit_element(json::Reader& in) {
    if (!TRY(in.next_element())) return std::optional<T>();
    return std::optional<T>(TRY(model::codec::from_text<T>(in)));
}

template <class T>
Decoded<std::vector<T>> list_from_json(json::Reader& in) {
    std::vector<T> list;
    while (auto element = TRY(visit_element<T>(in))) list.push_back(std::move(*element));
    return list;
}

}  // namespace

Decoded<std::optional<WireItem>> wire_item_visit_json(json::Reader& in) {
    return visit_element<WireItem>(in);
}
Decoded<std::optional<WireResult>> wire_result_visit_json(json::Reader& in) {
    return visit_element<WireResult>(in);
}
Decoded<std::optional<Device>> device_visit_json(json::Reader& in) {
    return visit_element<Device>(in);
}
Decoded<std::optional<AiSuggestion>> ai_suggestion_visit_json(json::Reader& in) {
    return visit_element<AiSuggestion>(in);
}

Decoded<WireItems> wire_items_from_json(json::Reader& in) {
    return list_from_json<WireItem>(in);
}
Decoded<WireResults> wire_results_from_json(json::Reader& in) {
    return list_from_json<WireResult>(in);
}
Decoded<Devices> devices_from_json(json::Reader& in) {
    return list_from_json<Device>(in);
}
Decoded<AiSuggestions> ai_suggestions_from_json(json::Reader& in) {
    return list_from_json<AiSuggestion>(in);
}

void write_str_entry(std::string& out, bool first, std::string_view key, std::string_view text) {
    if (!first) out += ',';
    json::append_string(out, key);
    out += ':';
    json::append_string(out, text);
}

}  // namespace kelvo::cloud
