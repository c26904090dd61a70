/*
 * Answers for the embedded files from memory: the constructor indexes the entries by path,
 * file_bytes finds one and unpacks its brotli stream, and script_hashes_for joins the shared
 * hashes with a page's own. The set keeps views and pointers, not copies, so the arrays given to
 * it must outlive it.
 */
#include "app/shell/assets/asset_set.h"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace kelvo::app::shell::assets {

AssetSet::AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
                   std::span<const PageHashes> pages, bool placeholder)
    : entries_(entries), script_hashes_(script_hashes), pages_(pages), placeholder_(placeholder) {
    index_.reserve(entries.size());
    // If a path occurs twice, emplace keeps the first entry.
    for (const auto& entry : entries_) index_.emplace(entry.path, &entry);
}

const AssetEntry* AssetSet::find(std::string_view path) const {
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : it->second;
}

Result<std::string> AssetSet::file_bytes(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::unexpected(Error::not_found(std::string(key)));
    std::string out(entry->size, '\0');
    std::size_t decoded = entry->size;
    auto status = BrotliDecoderDecompress(entry->compressed.size(),
                                          reinterpret_cast<const std::uint8_t*>(entry->compressed.data()),
                                          &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    // `decoded` went in as the buffer's room and comes back as the bytes written. A stream longer
    // than the declared size fails to decode; a shorter one succeeds, and just the count shows it.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) {
        return std::unexpected(Error::io(fmt::format("the embedded file {} is damaged", entry->path)));
    }
    return out;
}

// A page without an entry of its own gets the shared hashes alone.
std::vector<std::string_view> AssetSet::script_hashes_for(std::string_view page) const {
    std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
    for (const auto& p : pages_) {
        if (p.page == page) out.insert(out.end(), p.script_hashes.begin(), p.script_hashes.end());
    }
    return out;
}

}  // namespace kelvo::app::shell::assets
