#include "app/shell/assets/content_type.h"

#include <array>
#include <utility>

namespace kelvo::app::shell::assets {

namespace {

struct Signature {
    std::string_view prefix;
    std::string_view type;
};

// Only signatures that no text file can start with: a served script or style
// sheet must never be mistaken for a binary type.
constexpr std::array<Signature, 9> signatures{{
    {std::string_view("wOFF", 4), "application/font-woff"},
    {std::string_view("wOF2", 4), "application/font-woff"},
    {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
    {std::string_view("GIF87a", 6), "image/gif"},
    {std::string_view("GIF89a", 6), "image/gif"},
    {std::string_view("\0\0\1\0", 4), "image/x-icon"},
    {std::string_view("\0asm", 4), "application/wasm"},
    {std::string_view("\0\1\0\0", 4), "font/ttf"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> extensions{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "application/font-woff"},
    {".woff2", "application/font-woff"},
}};

bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

}  // namespace

std::string_view asset_content_type(std::string_view path, std::string_view bytes) {
    for (const auto& sig : signatures) {
        if (bytes.starts_with(sig.prefix)) return sig.type;
    }
    if (is_webp(bytes)) return "image/webp";

    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot);
        for (const auto& [e, type] : extensions) {
            if (e == ext) return type;
        }
    }
    return "text/html";
}

}  // namespace kelvo::app::shell::assets
