/*
 * Reads and writes an ItemBody as a kind name plus data whose type depends on that kind. read_data
 * is the hinge: it turns the run-time kind into the matching alternative of the data variant, and
 * the text, buffered and value readers hand it their own source. Data met before its kind is held
 * as Content until the kind is known; the array forms put the kind first and need no buffer. The
 * numeric values of ItemKind must therefore follow the order of the variant's alternatives.
 */
#include "core/model/item_body.h"

#include "core/model/codec_text.h"
#include "core/model/codec_value.h"
#include "core/model/codec_write.h"

namespace kelvo::model {

namespace {

using Data = decltype(ItemBody::data);
using codec::Content;
using codec::Reader;

constexpr std::string_view body_expected = "adjacently tagged enum ItemBody";
// item_body_write_json spells this key and the next as literals, so a change here must be made
// there too.
constexpr std::string_view kind_key = "kind";
constexpr std::string_view data_key = "data";

// Builds the alternative by index rather than by type, so it stays exact even if two kinds share a
// data type.
template <std::size_t I, class T>
Decoded<ItemBody> wrap(Decoded<T> data) {
    if (!data) return std::unexpected(std::move(data).error());
    return ItemBody{Data(std::in_place_index<I>, std::move(*data))};
}

// Calls read.template operator()<T>() for the data type of `kind`.
template <class F>
Decoded<ItemBody> read_data(ItemKind kind, F&& read) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        // Starts as a failure, so a kind that matches no alternative yields an error instead of a
        // body.
        Decoded<ItemBody> out = std::unexpected(JsonError{});
        // The fold tries the indexes in order and stops at the first match. For kind 2, indexes 0
        // and 1 give false, 2 reads and gives true, and later ones are not evaluated. The comma
        // yields true even when the read fails, since the failure is already in out. One read at
        // most matters: it may advance the reader or move the content away.
        static_cast<void>(
            ((I == static_cast<std::size_t>(kind)
                  ? (out = wrap<I>(read.template operator()<std::variant_alternative_t<I, Data>>()), true)
                  : false) ||
             ...));
        return out;
    }
    (std::make_index_sequence<std::variant_size_v<Data>>{});
}

Decoded<ItemBody> data_from_text(ItemKind kind, Reader& in) {
    return read_data(kind, [&]<class T>() { return codec::from_text<T>(in); });
}

Decoded<ItemBody> data_from_content(ItemKind kind, Content&& content) {
    return read_data(kind, [&]<class T>() { return codec::from_content<T>(std::move(content)); });
}

Decoded<ItemBody> data_from_value(ItemKind kind, const json::Value& value) {
    return read_data(kind, [&]<class T>() { return codec::from_value<T>(value); });
}

Decoded<ItemBody> object_from_text(Reader& in) {
    std::optional<ItemKind> kind;
    std::optional<Content> held;
    std::optional<ItemBody> body;
    while (auto key = TRY(in.next_key())) {
        bool is_kind = *key == kind_key;
        if (!is_kind && *key != data_key) {
            TRY(in.skip_value());
            continue;
        }
        if (is_kind) {
            if (kind) return std::unexpected(in.error(json::msg_duplicate_field(kind_key)));
            kind = TRY(codec::enum_from_text<ItemKind>(
                in, [](std::string_view name) { return item_kind_from_str(name); }));
            // The data came first and is read only now, so a fault in it that has no position gets
            // the reader's place after the kind, not one inside the data.
            if (held) body = TRY(codec::placed(in, data_from_content(*kind, std::move(*held))));
        } else {
            // held stays engaged after its content is moved out, so the order data, kind, data is
            // still caught as a duplicate. body covers the case where the kind came first.
            if (held || body) return std::unexpected(in.error(json::msg_duplicate_field(data_key)));
            if (kind)
                body = TRY(data_from_text(*kind, in));
            else
                held = TRY(in.read_content());
        }
    }
    if (body) return std::move(*body);
    // An empty object, or one with only data, is reported as lacking the kind; data is named only
    // when a kind was read.
    return std::unexpected(in.error(json::msg_missing_field(kind ? data_key : kind_key)));
}

Decoded<ItemBody> array_from_text(Reader& in) {
    if (!TRY(in.next_element())) return std::unexpected(in.error(json::msg_invalid_length(0, body_expected)));
    char first = TRY(in.peek_value());
    if (first != '"') return std::unexpected(in.invalid_type("variant identifier"));
    auto name = TRY(in.read_str());
    ItemKind kind = TRY(codec::placed(in, item_kind_from_str(name)));
    if (!TRY(in.next_element())) return std::unexpected(in.error(json::msg_invalid_length(1, body_expected)));
    ItemBody body = TRY(data_from_text(kind, in));
    TRY(in.end_array());
    return body;
}

}  // namespace

void item_body_write_json(const ItemBody& body, std::string& out) {
    // Kind goes before data so that object_from_text can read the data straight into its type,
    // without buffering.
    out += "{\"kind\":";
    json::append_string(out, item_kind_name(body.kind()));
    out += ",\"data\":";
    std::visit([&](const auto& data) { codec::put(out, data); }, body.data);
    out += '}';
}

json::Value item_body_to_value(const ItemBody& body) {
    json::Object object;
    object.emplace(std::string(kind_key), json::Value(item_kind_name(body.kind())));
    object.emplace(std::string(data_key),
                   std::visit([](const auto& data) { return codec::to_value(data); }, body.data));
    return json::Value(std::move(object));
}

Decoded<ItemBody> item_body_from_json_text(std::string_view text) {
    Reader in(text);
    char first = TRY(in.peek_value());
    Decoded<ItemBody> body;
    if (first == '{') {
        TRY(in.begin_object());
        body = object_from_text(in);
    } else if (first == '[') {
        TRY(in.begin_array());
        body = array_from_text(in);
    } else {
        return std::unexpected(in.invalid_type(body_expected));
    }
    // A failed body returns before end() is called, so its own fault is the one reported.
    if (!body) return body;
    TRY(in.end());
    return body;
}

Decoded<ItemKind> item_kind_from_value(const json::Value& value) {
    if (!value.is_string()) return std::unexpected(json::value_invalid_type(value, "variant identifier"));
    return item_kind_from_str(value.as_string());
}

// Accepts the same two shapes as the text path's enum_from_text: the name itself, or a
// single-entry object with the name as key and null as value. The array form uses
// item_kind_from_value, which takes only a string.
Decoded<ItemKind> item_body_kind_from_value(const json::Value& value) {
    if (value.is_string()) return item_kind_from_str(value.as_string());
    if (value.is_object()) {
        const auto& entries = value.as_object();
        if (entries.size() != 1)
            return std::unexpected(
                codec::fault(json::msg_invalid_value(json::Unexpected::map(), "map with a single key")));
        ItemKind kind = TRY(item_kind_from_str(entries.begin()->first));
        if (!entries.begin()->second.is_null())
            return std::unexpected(json::value_invalid_type(entries.begin()->second, "unit"));
        return kind;
    }
    return std::unexpected(json::value_invalid_type(value, "string or map"));
}

Decoded<ItemBody> item_body_deserialize_value(json::Value value) {
    if (value.is_array()) {
        auto& items = value.as_array();
        if (items.empty()) return std::unexpected(codec::fault(json::msg_invalid_length(0, body_expected)));
        ItemKind kind = TRY(item_kind_from_value(items[0]));
        if (items.size() < 2)
            return std::unexpected(codec::fault(json::msg_invalid_length(1, body_expected)));
        ItemBody body = TRY(data_from_value(kind, items[1]));
        // Checked after the data is read, so with three items a fault in the second is reported
        // ahead of the length 3.
        if (items.size() > 2)
            return std::unexpected(
                codec::fault(json::msg_invalid_length(items.size(), "fewer elements in array")));
        return body;
    }
    if (!value.is_object()) return std::unexpected(json::value_invalid_type(value, body_expected));

    // Keys come in byte order, so "data" is always met before "kind" and is
    // buffered until the kind is known.
    std::optional<ItemKind> kind;
    std::optional<Content> held;
    std::optional<ItemBody> body;
    for (auto& [key, entry] : value.as_object()) {
        if (key == data_key) {
            if (kind)
                body = TRY(data_from_value(*kind, entry));
            else
                held = json::content_from_value(std::move(entry));
        } else if (key == kind_key) {
            kind = TRY(item_body_kind_from_value(entry));
            // Held data is read only after its kind is accepted, so when both are bad the kind's
            // fault is reported.
            if (held) body = TRY(data_from_content(*kind, std::move(*held)));
        }
    }
    if (body) return std::move(*body);
    return std::unexpected(codec::fault(json::msg_missing_field(kind ? data_key : kind_key)));
}

}  // namespace kelvo::model
