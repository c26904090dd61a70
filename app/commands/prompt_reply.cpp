/*
 * Decodes a JSON value into one of the four reply variants. The value's shape picks the path: both
 * forms read the tag first, then an object has its fields looked up by key and an array has them
 * taken by position. The first problem met ends the decoding and its message becomes the error, so
 * no partly filled reply is returned. The two forms differ in strictness: surplus keys in an
 * object are ignored, surplus array elements are refused.
 */
#include "app/commands/prompt_reply.h"

#include <array>
#include <string_view>

#include "app/commands/arg_text.h"

namespace kelvo {

namespace {

using app::commands::invalid_length;
using app::commands::invalid_type;
using app::commands::missing_field;

// The order must match tag_names, because read_tag casts an index in that array straight to a Tag:
// "text" is found at index 2 and becomes Tag::Text.
enum class Tag { Cancel, Accept, Text, Answers };

constexpr std::array<std::string_view, 4> tag_names{"cancel", "accept", "text", "answers"};

std::expected<Tag, std::string> read_tag(const json::Value& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
    // The comparison is exact, so "Text" is an unknown variant.
    for (std::size_t i = 0; i < tag_names.size(); ++i)
        if (value.as_string() == tag_names[i]) return static_cast<Tag>(i);
    return std::unexpected(app::commands::unknown_variant(value.as_string(), tag_names));
}

std::expected<std::string, std::string> read_text(const json::Value& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.as_string();
}

std::expected<bool, std::string> read_bool(const json::Value& value) {
    // Nothing is converted: 1 or "true" is refused as the wrong type.
    if (!value.is_bool()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.as_bool();
}

// Stops at the first element that is not a string, so ["a", 1, true] reports the 1. An empty array
// gives an empty list, not an error.
std::expected<std::vector<std::string>, std::string> read_texts(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& element : value.as_array()) {
        auto text = read_text(element);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

// Object form: keys are visited in sorted order (a JSON value keeps them so),
// so of two wrong values the one under the smaller key is reported; required
// keys are checked after the visit.
std::expected<PromptReply, std::string> from_object(Tag tag, const json::Object& fields) {
    switch (tag) {
        case Tag::Cancel:
            return PromptCancel{};
        case Tag::Accept:
            return PromptAccept{};
        case Tag::Text: {
            PromptText reply;
            // Tracked apart from the text, since an empty string is a valid value and must not
            // count as missing.
            bool have_value = false;
            for (const auto& [key, value] : fields) {
                // Other keys, "kind" among them, are passed over. With {"kind": "text",
                // "remember": 1} the wrong type is reported, not the missing value, because the
                // visit ends before the check below.
                if (key == "remember") {
                    auto flag = read_bool(value);
                    if (!flag) return std::unexpected(flag.error());
                    reply.remember = *flag;
                } else if (key == "value") {
                    auto text = read_text(value);
                    if (!text) return std::unexpected(text.error());
                    reply.value = std::move(*text);
                    have_value = true;
                }
            }
            if (!have_value) return std::unexpected(missing_field("value"));
            return reply;
        }
        case Tag::Answers: {
            // Points into `fields` without copying; null means the key was absent, while a present
            // but empty array is accepted.
            const json::Value* values = nullptr;
            for (const auto& [key, value] : fields)
                if (key == "values") values = &value;
            if (!values) return std::unexpected(missing_field("values"));
            auto texts = read_texts(*values);
            if (!texts) return std::unexpected(texts.error());
            return PromptAnswers{std::move(*texts)};
        }
    }
    // Every tag read_tag can produce returns inside the switch; this line only gives the function
    // a result on its last path.
    return PromptCancel{};
}

// Array form: the elements after the tag are the variant's fields in order.
std::expected<PromptReply, std::string> from_elements(Tag tag, std::span<const json::Value> rest) {
    switch (tag) {
        case Tag::Cancel:
        case Tag::Accept:
            // `rest` excludes the tag, so the length reported for ["cancel", 1] is 1, not 2.
            if (!rest.empty()) return std::unexpected(invalid_length(rest.size(), "0 elements in sequence"));
            if (tag == Tag::Cancel) return PromptCancel{};
            return PromptAccept{};
        case Tag::Text: {
            if (rest.empty())
                return std::unexpected(invalid_length(0, "struct variant PromptReply::Text with 2 elements"));
            PromptText reply;
            auto text = read_text(rest[0]);
            if (!text) return std::unexpected(text.error());
            reply.value = std::move(*text);
            // The flag may be left out: ["text", "x"] decodes with `remember` false, although the
            // message for an empty rest speaks of 2 elements.
            if (rest.size() > 1) {
                auto flag = read_bool(rest[1]);
                if (!flag) return std::unexpected(flag.error());
                reply.remember = *flag;
            }
            // Types are checked before the length: ["text", "x", 1, 2] fails on the 1 as no
            // boolean, and ["text", "x", true, 2] on its length of 3.
            if (rest.size() > 2)
                return std::unexpected(invalid_length(rest.size(), "2 elements in sequence"));
            return reply;
        }
        case Tag::Answers: {
            if (rest.empty())
                return std::unexpected(
                    invalid_length(0, "struct variant PromptReply::Answers with 1 element"));
            // The answers are one nested array: ["answers", ["a", "b"]] decodes, while ["answers",
            // "a", "b"] fails because "a" is not a sequence.
            auto texts = read_texts(rest[0]);
            if (!texts) return std::unexpected(texts.error());
            if (rest.size() > 1) return std::unexpected(invalid_length(rest.size(), "1 element in sequence"));
            return PromptAnswers{std::move(*texts)};
        }
    }
    return PromptCancel{};
}

}  // namespace

std::expected<PromptReply, std::string> prompt_reply_from_value(const json::Value& value) {
    if (value.is_object()) {
        const json::Value* kind = value.find("kind");
        if (!kind) return std::unexpected(missing_field("kind"));
        auto tag = read_tag(*kind);
        if (!tag) return std::unexpected(tag.error());
        return from_object(*tag, value.as_object());
    }
    if (value.is_array()) {
        const json::Array& elements = value.as_array();
        // An empty array gets the same error as an object without "kind". The check also
        // guarantees the element that elements[0] and subspan(1) need.
        if (elements.empty()) return std::unexpected(missing_field("kind"));
        auto tag = read_tag(elements[0]);
        if (!tag) return std::unexpected(tag.error());
        return from_elements(*tag, std::span(elements).subspan(1));
    }
    return std::unexpected(invalid_type(value, "internally tagged enum PromptReply"));
}

}  // namespace kelvo
