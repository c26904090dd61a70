/*
 * Runs local_home and data_home through tables of environment settings, where a null input means
 * the variable is unset and a null expected value means the call must fail. The tables bring out a
 * difference between the two: an empty HOME is a valid answer for local_home but counts as missing
 * for data_home.
 */
#include "core/text/home.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/env_restore.h"

namespace kelvo::text {
namespace {

using kelvo::testing::EnvRestore;

// The 1 makes setenv overwrite, which is needed because each row replaces the values of the row
// before.
void set(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

TEST(LocalHome, Table) {
    EnvRestore home("HOME");
    EnvRestore profile("USERPROFILE");
    struct Case {
        const char* home;
        const char* profile;
        const char* expected;  // null: the error
    };
    const Case cases[] = {
        {"/home/ann", "C:\\Users\\ann", "/home/ann"},
        {nullptr, "C:\\Users\\ann\\", "C:\\Users\\ann\\"},  // returned as set
        {"relative/", nullptr, "relative/"},
        {"", "C:\\Users\\ann", ""},  // set but empty still wins
        {"/home/\xFF", nullptr, "/home/\uFFFD"},
        {nullptr, nullptr, nullptr},
    };
    // Both variables are set or removed for every row, so nothing carries over from the last one.
    for (const Case& c : cases) {
        set("HOME", c.home);
        set("USERPROFILE", c.profile);
        auto found = local_home();
        if (c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, c.expected);
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error().kind(), ErrorKind::Invalid);
            // An Invalid error reads as its bare text, while the Io error in the next test carries
            // the prefix "i/o error: ".
            EXPECT_EQ(error_message(found.error()), "the home directory is unknown");
        }
    }
}

TEST(DataHome, Table) {
    EnvRestore home("HOME");
    EnvRestore xdg("XDG_DATA_HOME");
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;  // null: the error
    };
    const Case cases[] = {
        {"/data", "/home/ann", "/data"},
        {"relative", "/home/ann", "/home/ann/.local/share"},  // a relative one is ignored
        {"", "/home/ann", "/home/ann/.local/share"},
        {nullptr, "/home/ann", "/home/ann/.local/share"},
        {nullptr, "", nullptr},  // never the root folder's .local
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        auto found = data_home();
        if (c.expected) {
            // A null pointer must not be streamed as text, so an absent variable is shown as
            // "unset".
            ASSERT_TRUE(found.has_value()) << (c.xdg ? c.xdg : "unset");
            EXPECT_EQ(found->string(), c.expected);
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(error_message(found.error()), "i/o error: none of XDG_DATA_HOME and HOME is set");
        }
    }
}

}  // namespace
}  // namespace kelvo::text
