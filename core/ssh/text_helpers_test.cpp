/*
 * Feeds literal inputs to the text helpers and compares the results, with accepted and refused
 * inputs side by side so that each rule's boundary shows.
 */
#include "core/ssh/text_helpers.h"

#include <gtest/gtest.h>

namespace kelvo::ssh {
namespace {

TEST(OsReleaseValue, KeysValuesAndQuotes) {
    const std::string text = "NAME='Ubuntu'\r\nID=ubuntu\nID_LIKE=debian\n";
    EXPECT_EQ(os_release_value(text, "ID"), "ubuntu");
    EXPECT_EQ(os_release_value(text, "NAME"), "Ubuntu");
    EXPECT_EQ(os_release_value(text, "VERSION"), std::nullopt);
    // The first value is empty and the second is blank inside its quotes, so both lines are passed
    // over for the third.
    EXPECT_EQ(os_release_value("ID=\nID=' '\nID=alpine", "ID"), "alpine");
    EXPECT_EQ(os_release_value("PRETTY_NAME =x\n", "PRETTY_NAME"), std::nullopt);
    EXPECT_EQ(os_release_value("ID_LIKE=debian\n", "ID"), std::nullopt);
    EXPECT_EQ(os_release_value("  ID = \"'arch'\" \n", "ID"), std::nullopt);  // blank before "="
    EXPECT_EQ(os_release_value("  ID= \"'arch'\" \n", "ID"), "arch");
}

TEST(ImportHelpers, FieldsAndPorts) {
    std::map<std::string, std::string> fields{{"Host", "  box  "}, {"Pass", "   "}};
    EXPECT_EQ(import_field(fields, "Host"), "box");
    EXPECT_EQ(import_field(fields, "Pass"), std::nullopt);
    EXPECT_EQ(import_field(fields, "User"), std::nullopt);
    // Names are matched exactly, letter case included.
    EXPECT_EQ(import_field(fields, "host"), std::nullopt);

    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // The twenty-digit number is refused at its fifth digit, when the value reaches 99999, long
    // before it could overflow.
    for (const Case& c :
         {Case{"22", 22}, Case{"+22", 22}, Case{"0", 0}, Case{"65535", 65535}, Case{"65536", {}},
          Case{"-1", {}}, Case{"", {}}, Case{"+", {}}, Case{" 22", {}}, Case{"99999999999999999999", {}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(import_port(c.text), c.port);
    }
    EXPECT_TRUE(include_resolve_none("~/.ssh/*").empty());
    EXPECT_EQ(os_name_macos(), "macOS");
}

TEST(KeyTextCharset, AllowedSets) {
    EXPECT_TRUE(key_text_charset_ok("ssh-ed25519", "-@."));
    EXPECT_TRUE(key_text_charset_ok("sk-ssh-ed25519@openssh.com", "-@."));
    EXPECT_TRUE(key_text_charset_ok("AAAA+/b=", "+/="));
    EXPECT_FALSE(key_text_charset_ok("AAAA B", "+/="));
    // The two bytes of the accented letter are refused before the allowed set is looked at.
    EXPECT_FALSE(key_text_charset_ok("caf\xC3\xA9", "-@."));
    EXPECT_FALSE(key_text_charset_ok("caf\xC3\xA9", "+/="));
    EXPECT_FALSE(key_text_charset_ok("", "+/="));
}

TEST(KeyCommentSanitize, WhiteSpaceBecomesDashOthersDropped) {
    EXPECT_EQ(key_comment_sanitize("kelvo-my key"), "kelvo-my-key");
    // The literal is split because the hex escape would otherwise take the following d as another
    // digit.
    EXPECT_EQ(key_comment_sanitize("a\tb\nc\xC2\xA0"
                                   "d"),
              "a-b-c-d");
    // The space becomes a dash next to the one already in "-rf", which gives two; the dollar sign,
    // quotes and accented letter vanish without a trace.
    EXPECT_EQ(key_comment_sanitize("x;rm -rf $HOME`'\"é_.@"), "xrm--rf-HOME_.@");
}

}  // namespace
}  // namespace kelvo::ssh
