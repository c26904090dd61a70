/*
 * Decodes a prompt reply by splitting off its `kind` tag and handing the remaining fields to the
 * decoder of the alternative that the tag picked.
 */
#include "core/payload/prompt_reply.h"

#include <array>
#include <string_view>

#include "core/model/codec_content.h"

namespace kelvo::payload {

namespace {

// The position here is both the case number below and the PromptReply alternative: `text` is 2, so
// it decodes as PromptText.
constexpr std::array<std::string_view, 4> kind_names{"cancel", "accept", "text", "answers"};

}  // namespace

Decoded<std::size_t> prompt_reply_tag_id(const json::Value& tag) {
    return tagged_variant_of(tag, kind_names);
}

Decoded<PromptReply> prompt_reply_from_value(const json::Value& value) {
    auto parts = TRY(tagged_split(value, "kind", prompt_reply_tag_id, "internally tagged enum PromptReply"));
    switch (parts.variant) {
        case 0:
            // Leftover object keys pass here, leftover array elements fail.
            TRY(tagged_unit_from_content(parts.rest));
            return PromptCancel{};
        case 1:
            TRY(tagged_unit_from_content(parts.rest));
            return PromptAccept{};
        case 2:
            return model::codec::from_content<PromptText>(std::move(parts.rest));
        default:
            return model::codec::from_content<PromptAnswers>(std::move(parts.rest));
    }
}

}  // namespace kelvo::payload
