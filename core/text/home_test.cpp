#include "core/text/home.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/env_restore.h"

namespace kelvo::text {
namespace {

using kelvo::testing::EnvRestore;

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
            EXPECT_EQ(error_message(found.error()), "the home directory is unknown");
        }
    }
}

}  // namespace
}  // namespace kelvo::text
