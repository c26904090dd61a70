#pragma once
// The user's answer to a question a connection put to the front-end.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.h"

namespace kelvo {

struct PromptCancel {
    bool operator==(const PromptCancel&) const = default;
};
// The user trusts the presented host key, also when it replaces a changed one.
struct PromptAccept {
    bool operator==(const PromptAccept&) const = default;
};
// A typed user name, password or passphrase; `remember` asks to keep it.
struct PromptText {
    std::string value;
    bool remember = false;
    bool operator==(const PromptText&) const = default;
};
// Keyboard-interactive answers, one per question, in the prompt's order.
struct PromptAnswers {
    std::vector<std::string> values;
    bool operator==(const PromptAnswers&) const = default;
};

using PromptReply = std::variant<PromptCancel, PromptAccept, PromptText, PromptAnswers>;

// Reads a reply from its object form ({"kind": ..., fields}) or its array form
// (kind first, then the variant's fields in order). The error is the decoding
// message alone; the caller frames it as an argument failure.
std::expected<PromptReply, std::string> prompt_reply_from_value(const json::Value& value);

}  // namespace kelvo
