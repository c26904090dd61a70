#pragma once
// Hands files the tests made (as root) to the harness's key user, so the
// server side of a test reads and writes them as that user would.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/sshd_harness.h"

namespace kelvo::testing {

inline void give_to_key_user(const std::filesystem::path& path, mode_t mode) {
    const passwd* user = ::getpwnam(std::string(SshdHarness::key_user_name).c_str());
    ASSERT_TRUE(user);
    ASSERT_EQ(::chown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The folder and everything below it, links themselves included.
inline void give_tree_to_key_user(const std::filesystem::path& root) {
    const passwd* user = ::getpwnam(std::string(SshdHarness::key_user_name).c_str());
    ASSERT_TRUE(user);
    ::lchown(root.c_str(), user->pw_uid, user->pw_gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid);
}

}  // namespace kelvo::testing
