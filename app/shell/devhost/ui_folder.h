#pragma once
// The built front-end read from a folder once, at start, as the embedding tool
// reads it at build time: the devhost's file source.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/assets/file_source.h"
#include "core/error/error.h"

namespace kelvo::app::shell::devhost {

class UiFolder final : public assets::FileSource {
  public:
    // Every regular file under root, with the script hashes of the policy.
    // Links are left out, so nothing outside the folder is ever served; an
    // unreadable file fails the whole read.
    static Result<UiFolder> read(const std::filesystem::path& root);

    Result<std::string> file_bytes(std::string_view key) const override;
    std::vector<std::string_view> script_hashes_for(std::string_view page) const override;

  private:
    // By key, "/" + the path inside the folder.
    std::map<std::string, std::string, std::less<>> files_;
    std::vector<std::string> script_hashes_;  // ascending
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

}  // namespace kelvo::app::shell::devhost
