/*
 * Runs one table of JSON texts through the parser and then through prompt_reply_from_value,
 * comparing either the decoded reply or the exact failure text. The rows cover the object form,
 * the array form and inputs that are neither, so a change in the wording or in the order of the
 * decoder's checks shows up as a failed row.
 */
#include "core/payload/prompt_reply.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"

namespace kelvo::payload {
namespace {

// One row of the table. The alternative held by `expected` also says which outcome the row wants,
// so no separate success flag is needed.
struct Case {
    const char* json;
    std::variant<PromptReply, std::string> expected;  // the reply, or the failure text
};

TEST(PromptReplyFromValue, ReadsObjectAndArrayForms) {
    // The two forms treat surplus input differently: {"kind":"cancel","value":5} still reads as a
    // cancel, while ["cancel",1] fails with a length error. Lengths in the messages leave out the
    // tag, so ["text","a",false,1] counts as 3, not 4. An absent `remember` becomes false, but an
    // explicit null is refused.
    const std::vector<Case> cases = {
        {R"({"kind":"cancel"})", PromptCancel{}},
        {R"({"kind":"cancel","value":5})", PromptCancel{}},
        {R"({"kind":"accept"})", PromptAccept{}},
        {R"({"value":"pw","kind":"text"})", PromptText{"pw", false}},
        {R"({"kind":"text","value":"","remember":true})", PromptText{"", true}},
        {R"({"kind":"answers","values":[]})", PromptAnswers{}},
        {R"({"kind":"answers","values":["a","b"]})", PromptAnswers{{"a", "b"}}},
        {R"(["cancel"])", PromptCancel{}},
        {R"(["text","pw"])", PromptText{"pw", false}},
        {R"(["text","pw",true])", PromptText{"pw", true}},
        {R"(["answers",["x"]])", PromptAnswers{{"x"}}},

        {R"({})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"({"kind":"Text","value":"x"})",
         "unknown variant `Text`, expected one of `cancel`, `accept`, `text`, `answers`"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"("cancel")", R"(invalid type: string "cancel", expected internally tagged enum PromptReply)"},
        {R"(null)", "invalid type: null, expected internally tagged enum PromptReply"},
        {R"({"kind":"text"})", "missing field `value`"},
        {R"({"kind":"text","value":"x","remember":null})", "invalid type: null, expected a boolean"},
        // Keys are visited in sorted order: `remember` comes before `value`.
        {R"({"kind":"text","value":1,"remember":"y"})", R"(invalid type: string "y", expected a boolean)"},
        {R"({"kind":"answers"})", "missing field `values`"},
        {R"({"kind":"answers","values":"a"})", R"(invalid type: string "a", expected a sequence)"},
        {R"({"kind":"answers","values":["a",2]})", "invalid type: integer `2`, expected a string"},
        {R"(["cancel",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["text"])", "invalid length 0, expected struct variant PromptReply::Text with 2 elements"},
        {R"(["text","a",false,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["answers"])", "invalid length 0, expected struct variant PromptReply::Answers with 1 element"},
        {R"(["answers",[],[]])", "invalid length 2, expected 1 element in sequence"},
        {R"(["accept",null])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"kind":"accept","remember":"x","values":7})", PromptAccept{}},
        {R"({"kind":"answers","values":["a"],"value":5})", PromptAnswers{{"a"}}},
        {R"(["Cancel"])", "unknown variant `Cancel`, expected one of `cancel`, `accept`, `text`, `answers`"},
        {R"([{"cancel":null}])", "invalid type: map, expected variant identifier"},
        {R"(["text",null])", "invalid type: null, expected a string"},
        {R"(["text","pw",null])", "invalid type: null, expected a boolean"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum PromptReply"},
    };
    for (const auto& c : cases) {
        auto value = json::parse_value(c.json);
        // Each text must be well-formed JSON, because the failures wanted here come from decoding
        // the reply and not from parsing.
        ASSERT_TRUE(value) << c.json;
        auto reply = prompt_reply_from_value(*value);
        if (std::holds_alternative<PromptReply>(c.expected)) {
            // Stops the test at this row, since reading *reply below needs a decoded value.
            ASSERT_TRUE(reply) << c.json << ": " << reply.error().message;
            EXPECT_EQ(*reply, std::get<PromptReply>(c.expected)) << c.json;
        } else {
            ASSERT_FALSE(reply) << c.json;
            // Compares the whole message, so the backticks and the list of known names count too.
            EXPECT_EQ(reply.error().message, std::get<std::string>(c.expected)) << c.json;
        }
    }
}

}  // namespace
}  // namespace kelvo::payload
