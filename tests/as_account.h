#pragma once
// The calling thread, and the threads it starts meanwhile, as another
// account: its effective user and group and its groups changed by the raw
// system calls, which (unlike the C library's wrappers) touch this thread
// alone. The tests run as root, which modes do not stop; as an account of
// its own a thread meets the modes and owners a user meets.

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace kelvo::testing {

class AsAccount {
  public:
    AsAccount(uid_t uid, gid_t gid) : groups_(static_cast<std::size_t>(::getgroups(0, nullptr))) {
        if (!groups_.empty())
            groups_.resize(
                static_cast<std::size_t>(::getgroups(static_cast<int>(groups_.size()), groups_.data())));
        gid_ = ::getegid();
        ok_ = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, -1, gid, -1) == 0 &&
              ::syscall(SYS_setresuid, -1, uid, -1) == 0;
        EXPECT_TRUE(ok_) << "could not become uid " << uid << " (the test needs root)";
    }
    ~AsAccount() {
        // Back to root first: it alone may set the groups again.
        EXPECT_EQ(::syscall(SYS_setresuid, -1, 0, -1), 0);
        EXPECT_EQ(::syscall(SYS_setresgid, -1, gid_, -1), 0);
        EXPECT_EQ(::syscall(SYS_setgroups, groups_.size(), groups_.data()), 0);
    }
    AsAccount(const AsAccount&) = delete;
    AsAccount& operator=(const AsAccount&) = delete;
    bool ok() const { return ok_; }

  private:
    std::vector<gid_t> groups_;
    gid_t gid_ = 0;
    bool ok_ = false;
};

}  // namespace kelvo::testing
