/*
 * Checks UUID parsing, failure messages, ordering and generation. Accepted forms are parsed and
 * written back, so reader and writer are tested together, and the generator is judged by the text
 * of its ids.
 */
#include "core/model/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace kelvo::model {
namespace {

constexpr std::string_view canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, AcceptsTheFourFormsInEitherCase) {
    for (std::string_view text : {
             "67e55044-10b1-426f-9247-bb680e5fe0c8",
             "67E55044-10B1-426F-9247-BB680E5FE0C8",
             "67e5504410b1426f9247bb680e5fe0c8",
             "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
             "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
         }) {
        auto id = uuid_parse(text);
        ASSERT_TRUE(id) << text << ": " << id.error();
        EXPECT_EQ(uuid_to_string(*id), canonical) << text;
    }
}

// Positions count bytes from the start of the whole text, including a brace or prefix. In the `é`
// case the two-byte character is found at 32 and quoted whole.
TEST(Uuid, FailureReasons) {
    struct Case {
        std::string_view text;
        std::string_view reason;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"", "invalid length: found 0"},
             {"1234", "invalid length: found 4"},
             {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 35"},
             {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", "invalid character: found `x` at 36"},
             {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cx", "invalid character: found `x` at 44"},
             {"67e55044-10b1-426f-9247-bb680e5fé", "invalid character: found `é` at 32"},
             {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
             {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
             {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
             {"67e55044-10b1-426f-92470-bb680e5fe0c", "invalid group length in group 3: expected 4, found 5"},
             {"67e55044-10b1-426f-9247-bb680e5fe0c",
              "invalid group length in group 4: expected 12, found 11"},
         }) {
        auto id = uuid_parse(c.text);
        ASSERT_FALSE(id) << c.text;
        EXPECT_EQ(id.error(), c.reason) << c.text;
    }
}

TEST(Uuid, OrderFollowsTheText) {
    // The values differ in their last two bytes, 00 ff against 01 00. A comparison that started
    // from the last byte would order them the other way.
    auto a = *uuid_parse("00000000-0000-0000-0000-0000000000ff");
    auto b = *uuid_parse("00000000-0000-0000-0000-000000000100");
    EXPECT_LT(a, b);
    EXPECT_LT(uuid_to_string(a), uuid_to_string(b));
}

TEST(Uuid, NewIdsAreVersionFourAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        Uuid id = uuid_new_v4();
        std::string text = uuid_to_string(id);
        // Character 14 is the high digit of byte 6, the version.
        EXPECT_EQ(text[14], '4');
        // Character 19 is the high digit of byte 8; its top bits are 10, which leaves 8, 9, a or
        // b.
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
        seen.insert(id);
    }
    // A set drops duplicates, so 100 entries mean that no id repeated.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace kelvo::model
