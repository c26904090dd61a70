/*
 * Maps a request path to a real file under the ui folder in two stages: the decoded text is
 * checked segment by segment, then the resulting path is resolved on disk and compared with root.
 */
#include "app/shell/devhost/static_files.h"

#include <algorithm>

#include "app/shell/net/http.h"
#include "core/text/percent.h"

namespace kelvo::app::shell::devhost {

namespace fs = std::filesystem;

namespace {

// Compares whole components, so /srv/ui-old is not within /srv/ui. Root itself does not count as
// within.
bool within(const fs::path& root, const fs::path& file) {
    auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return r == root.end() && f != file.end();
}

}  // namespace

std::optional<fs::path> ui_file_for(const fs::path& root, std::string_view raw_path) {
    // Decoding comes first, so the checks below also see %2e%2e, %00 and %5c.
    const auto decoded = text::percent_decode_strict(raw_path);
    if (!decoded) return std::nullopt;
    const std::string_view path = *decoded;
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return std::nullopt;

    fs::path candidate = root;
    bool any = false;
    std::string_view rest = path.substr(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        if (segment == "." || segment == "..") return std::nullopt;
        if (!segment.empty()) {
            candidate /= fs::path(std::string(segment));
            any = true;
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Only "/" or a run of slashes leaves no segment.
    if (!any) candidate /= "index.html";

    std::error_code ec;
    // Fails for a missing file, and follows links so that within judges the real location.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || !within(root, real)) return std::nullopt;
    if (!fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

}  // namespace kelvo::app::shell::devhost
