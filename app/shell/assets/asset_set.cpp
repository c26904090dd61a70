#include "app/shell/assets/asset_set.h"

namespace kelvo::app::shell::assets {

AssetSet::AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
                   std::span<const PageHashes> pages, bool placeholder)
    : entries_(entries), script_hashes_(script_hashes), pages_(pages), placeholder_(placeholder) {
    index_.reserve(entries.size());
    for (const auto& entry : entries_) index_.emplace(entry.path, &entry);
}

const AssetEntry* AssetSet::find(std::string_view path) const {
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : it->second;
}

std::vector<std::string_view> AssetSet::script_hashes_for(std::string_view page) const {
    std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
    for (const auto& p : pages_) {
        if (p.page == page) out.insert(out.end(), p.script_hashes.begin(), p.script_hashes.end());
    }
    return out;
}

}  // namespace kelvo::app::shell::assets
