/*
 * Checks both decoders on the same good and broken escapes, then the encoder with a predicate of
 * its own.
 */
#include "core/text/percent.h"

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

TEST(Percent, DecodesEscapesInEitherCase) {
    for (const auto& [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/a%2Fb%20c+d", "/a/b c+d"}, {"%2e%2E", ".."}, {"%41%62", "Ab"}, {"%ff", "\xff"}}) {
        EXPECT_EQ(percent_decode(in), out) << in;
        EXPECT_EQ(percent_decode_strict(in), out) << in;
    }
}

TEST(Percent, BrokenEscapesStayInTheLenientFormAndFailTheStrictOne) {
    for (const char* broken : {"%", "%4", "%zz", "a%g1", "ab%2"}) {
        EXPECT_EQ(percent_decode(broken), broken) << broken;
        EXPECT_EQ(percent_decode_strict(broken), std::nullopt) << broken;
    }
    // Only the broken escape is kept; the good one beside it is read.
    EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
    // The first '%' is followed by "%4", which is no pair of digits, so it is copied alone and
    // "%41" is read next.
    EXPECT_EQ(percent_decode("%%41"), "%A");
}

TEST(Percent, EncodesWhatIsNotPlainWithUpperCaseDigits) {
    std::string out = "x=";
    // The "x=" already there stays, though '=' is not plain here; the two bytes of the last letter
    // are escaped separately.
    percent_encode_append(out, "a b/\xc3\xa9", [](unsigned char c) { return c >= 'a' && c <= 'z'; });
    EXPECT_EQ(out, "x=a%20b%2F%C3%A9");
}

}  // namespace
}  // namespace kelvo::text
