/*
 * Sorts the process arguments into a start mode and at most one launch link.
 */
#include "app/application/entry.h"

#include "app/links/pending.h"

namespace kelvo::app::application {

EntryMode entry_mode(std::span<const std::string_view> args) {
    // Emptiness is tested first: indexing an empty span is undefined.
    return !args.empty() && args[0] == "mcp" ? EntryMode::Mcp : EntryMode::Desktop;
}

std::vector<std::string> entry_launch_links(std::span<const std::string_view> args) {
    if (args.size() != 1) return {};
    auto link = links::link_text(args[0]);
    if (!link) return {};
    return {std::move(*link)};
}

}  // namespace kelvo::app::application
