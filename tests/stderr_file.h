#pragma once
// Standard error sent to a file for as long as the object lives, for tests of
// what the program writes there (its log). The file is read while it fills,
// so a test can wait for a line written by another thread.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::testing {

class StderrFile {
  public:
    StderrFile() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int fd = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    // What was written so far.
    std::string text() const { return read_text_file(path()); }

  private:
    std::filesystem::path path() const { return dir_ / "stderr"; }

    TempDir dir_{"kelvo-stderr"};
    int saved_ = -1;
};

}  // namespace kelvo::testing
