#pragma once
// A disk that really fills up: a tmpfs of a few KiB mounted on a fresh folder
// and unmounted at the end. Tests run as root, who may mount.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/temp_dir.h"

namespace kelvo::testing {

class SmallTmpfs {
  public:
    explicit SmallTmpfs(unsigned kib);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Empty when mounted, else why not.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

  private:
    TempDir dir_{"kelvo-tmpfs"};
    std::string error_;
};

}  // namespace kelvo::testing
