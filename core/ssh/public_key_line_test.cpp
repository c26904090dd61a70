/*
 * Checks the script that public_key_line builds from a key and a label: the key line at its end,
 * the key body handed to awk and the total length. A second test feeds it texts that must be
 * refused with one fixed error.
 */
#include <gtest/gtest.h>

#include "core/ssh/key_install.h"

namespace kelvo::ssh {
namespace {

// The authorized_keys line the script appends (its last printf argument).
std::string line_in(const std::string& script) {
    // In the script this reads printf '%s\n' ' with the backslash and n as two characters. The
    // last match is taken, and the next single quote ends the line, as no expected line contains
    // one.
    const std::string before = "printf '%s\\n' '";
    auto start = script.rfind(before) + before.size();
    return script.substr(start, script.find('\'', start) - start);
}

TEST(PublicKeyLine, LineAndComment) {
    const std::string body = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    struct Case {
        std::string public_key;
        std::string comment;
        std::string line;
    };
    // With "kelvo-" this makes 86 characters, and the expected comment keeps 64: the prefix and 58
    // letters.
    const std::string long_label(80, 'a');
    const Case cases[] = {
        {"ssh-ed25519 " + body + " me@laptop", "kelvo-work", "ssh-ed25519 " + body + " kelvo-work"},
        {"ssh-ed25519 " + body, "kelvo-Work Laptop (2024)",
         "ssh-ed25519 " + body + " kelvo-Work-Laptop-2024"},
        {"ssh-ed25519\t" + body, "kelvo-" + long_label,
         "ssh-ed25519 " + body + " kelvo-" + std::string(58, 'a')},
        {"  ssh-ed25519 " + body + "\n", "kelvo-()", "ssh-ed25519 " + body + " kelvo-"},
        {"ssh-ed25519 " + body, "", "ssh-ed25519 " + body},
        {"ssh-ed25519 " + body, "kelvo-a\nb", "ssh-ed25519 " + body + " kelvo-a-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.public_key + " / " + c.comment);
        auto script = public_key_line(c.public_key, c.comment);
        ASSERT_TRUE(script.has_value());
        EXPECT_EQ(line_in(*script), c.line);
        EXPECT_NE(script->find("awk -v key='" + body + "' '"), std::string::npos);
        // The three numbers are the lengths of the script's fixed text, so an edit to its wording
        // must change them too.
        EXPECT_EQ(script->size(), 368 + body.size() + 459 + c.line.size() + 87);
    }
}

TEST(PublicKeyLine, MalformedKeysAreRefused) {
    // Texts without a key body, then quotes, shell characters and a non-ASCII letter.
    for (const char* text :
         {"", "ssh-ed25519", "   ", "ssh-ed25519 AAAA'B", "ssh-ed25519 AAAA\"B", "ssh ed'x AAAA",
          "ssh-ed25519 AAAA;rm", "ssh-éd25519 AAAA", "ssh-ed25519 AAAA$(id)"}) {
        SCOPED_TRACE(text);
        auto script = public_key_line(text, "kelvo-x");
        ASSERT_FALSE(script.has_value());
        EXPECT_EQ(script.error(), Error::invalid("the public key is malformed"));
    }
}

}  // namespace
}  // namespace kelvo::ssh
