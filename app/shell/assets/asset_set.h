#pragma once
// The front-end files carried inside the executable: each path with its brotli
// stream and uncompressed size, the hashes of every embedded script, and the
// hashes of each page's inline scripts. A set is built at build time by the
// embedding tool (tools/embed) and never read from disk at run time.

#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/shell/assets/file_source.h"

namespace kelvo::app::shell::assets {

struct AssetEntry {
    // Absolute within the origin: "/" + the file's path in the front-end output folder.
    std::string_view path;
    // One complete brotli stream.
    std::string_view compressed;
    std::size_t size = 0;
};

// The inline-script hashes of one page.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> script_hashes;
};

class AssetSet final : public FileSource {
  public:
    // script_hashes: "'sha256-<base64>'" per script file, ascending.
    AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
             std::span<const PageHashes> pages, bool placeholder = false);

    // nullptr when no entry has exactly this path.
    const AssetEntry* find(std::string_view path) const;
    std::span<const AssetEntry> entries() const { return entries_; }
    std::span<const std::string_view> script_hashes() const { return script_hashes_; }
    // Decompresses the entry's brotli stream.
    Result<std::string> file_bytes(std::string_view key) const override;
    std::vector<std::string_view> script_hashes_for(std::string_view page) const override;
    // True when the build found no front-end output and embedded the stand-in page.
    bool placeholder() const { return placeholder_; }

  private:
    std::span<const AssetEntry> entries_;
    std::span<const std::string_view> script_hashes_;
    std::span<const PageHashes> pages_;
    bool placeholder_;
    std::unordered_map<std::string_view, const AssetEntry*> index_;
};

}  // namespace kelvo::app::shell::assets
