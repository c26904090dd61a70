#pragma once
// Makes the sync of one folder fail with EIO, as a disk that cannot write the
// folder's entries does, while every other fsync goes through. The failure
// comes after a rename into that folder, which no real fault here can stage.

#include <filesystem>

namespace kelvo::testing {

// One at a time; the folder must exist when the fault is made.
class FolderSyncFault {
  public:
    explicit FolderSyncFault(const std::filesystem::path& folder);
    ~FolderSyncFault();
    FolderSyncFault(const FolderSyncFault&) = delete;
    FolderSyncFault& operator=(const FolderSyncFault&) = delete;

    // How many syncs of the folder were refused so far.
    int refused() const;
};

}  // namespace kelvo::testing
