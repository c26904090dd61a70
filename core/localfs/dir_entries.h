#pragma once
// A local folder's entries as the system lists them ("." and ".." left out),
// each with its own attributes, links not followed: one listing gives the
// walks of the transfers their kinds and sizes.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace kelvo::localfs {

struct DirEntryStat {
    std::string name;
    struct stat info {};
};

Result<std::vector<DirEntryStat>> local_dir_entries(const std::filesystem::path& folder);

}  // namespace kelvo::localfs
