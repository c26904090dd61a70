#pragma once
// The user's answer to a question a connection put to the front-end (a prompt
// of the session's event stream), as `session_reply` hands it to the session.

#include <string>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/model/record_table.h"
#include "core/payload/tagged_input.h"

namespace kelvo::payload {

using Texts = std::vector<std::string>;

// The user declined the question.
struct PromptCancel {
    bool operator==(const PromptCancel&) const = default;
};
// The user trusts the presented host key, also when it replaces a changed one.
struct PromptAccept {
    bool operator==(const PromptAccept&) const = default;
};

// A typed user name, password or passphrase; `remember` asks to keep it.
#define KELVO_PROMPT_TEXT_FIELDS(X)          \
    X(std::string, value, "value", Required) \
    X(bool, remember, "remember", Defaulted)
KELVO_RECORD_STRUCT(PromptText, KELVO_PROMPT_TEXT_FIELDS)

// Keyboard-interactive answers, one per question, in the prompt's order.
#define KELVO_PROMPT_ANSWERS_FIELDS(X) X(Texts, values, "values", Required)
KELVO_RECORD_STRUCT(PromptAnswers, KELVO_PROMPT_ANSWERS_FIELDS)

// Alternatives in the order cancel, accept, text, answers (the `kind` names).
using PromptReply = std::variant<PromptCancel, PromptAccept, PromptText, PromptAnswers>;

// Maps a `kind` name to its alternative; another name (or a tag that is not a
// text) fails with the decoder's message.
Decoded<std::size_t> prompt_reply_tag_id(const json::Value& tag);

// Reads a reply from its object form ({"kind": ..., fields}) or its array form
// (kind first, then the variant's fields in order). The failure is the
// decoder's message alone; the command layer frames it as an argument fault.
Decoded<PromptReply> prompt_reply_from_value(const json::Value& value);

}  // namespace kelvo::payload

KELVO_RECORD_TRAITS(kelvo::payload::PromptText, "struct variant", "PromptReply::Text",
                    KELVO_PROMPT_TEXT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::payload::PromptAnswers, "struct variant", "PromptReply::Answers",
                    KELVO_PROMPT_ANSWERS_FIELDS)
