#include "app/shell/devhost/static_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/shell/devhost/http.h"
#include "core/text/percent.h"

namespace kelvo::app::shell::devhost {

namespace fs = std::filesystem;

namespace {

bool within(const fs::path& root, const fs::path& file) {
    auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return r == root.end() && f != file.end();
}

}  // namespace

std::optional<fs::path> ui_file_for(const fs::path& root, std::string_view raw_path) {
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
    if (!any) candidate /= "index.html";

    std::error_code ec;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || !within(root, real)) return std::nullopt;
    if (!fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

std::string_view content_type_for(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const std::string ext = file.extension().string();
    for (const auto& [e, type] : types)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace kelvo::app::shell::devhost
