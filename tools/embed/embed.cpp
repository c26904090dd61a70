// Build-time tool: packs a front-end output folder into a C++ source holding an
// asset set (see app/shell/assets/asset_set.h): every file brotli-compressed and
// indexed by its path, the SHA-256 of every script for the content-security
// policy, and per page the hashes of its inline scripts.
//
//   embed <input-dir> <output.cpp> <namespace> <function>
//
// A missing input folder yields a small stand-in page, so the program still
// builds before the front-end does. The output is rewritten only when it changes.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string path;  // "/" + path inside the folder
    std::string bytes;
};

constexpr std::string_view placeholder_page =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>Kelvo</title>\n</head>\n"
    "<body style=\"margin:0;background:#0B0D10;color:#9aa4b2;font:14px sans-serif\">\n"
    "<p style=\"padding:24px\">The front-end was not built into this program. Run ./dev build.</p>\n"
    "</body>\n</html>\n";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const unsigned char* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) n |= data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[n & 63] : '=';
    }
    return out;
}

std::string csp_hash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return "'sha256-" + base64(digest, length) + "'";
}

std::string compress(const std::string& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data())) {
        std::fprintf(stderr, "embed: brotli compression failed\n");
        std::exit(1);
    }
    return {reinterpret_cast<const char*>(out.data()), size};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The bodies of the page's inline <script> elements (those without a src).
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        auto after = pos + 7;
        if (after < low.size() && !std::isspace(static_cast<unsigned char>(low[after])) &&
            low[after] != '>') {
            pos = after;
            continue;
        }
        auto tag_end = low.find('>', after);
        if (tag_end == std::string::npos) break;
        std::string_view attrs(low.data() + after, tag_end - after);
        bool has_src = false;
        for (std::size_t a = attrs.find("src"); a != std::string_view::npos; a = attrs.find("src", a + 3)) {
            bool starts = a == 0 || std::isspace(static_cast<unsigned char>(attrs[a - 1]));
            auto rest = attrs.substr(a + 3);
            auto eq = rest.find_first_not_of(" \t\r\n");
            if (starts && eq != std::string_view::npos && rest[eq] == '=') has_src = true;
        }
        auto close = low.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return out;
}

std::string cpp_string(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 4 + bytes.size() / 8 + 8);
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 40 == 0) out += "\"\n    \"";
        auto b = static_cast<unsigned char>(bytes[i]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    out += '"';
    return out;
}

std::string cpp_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
            out += buf;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: embed <input-dir> <output.cpp> <namespace> <function>\n");
        return 2;
    }
    const fs::path input = argv[1];
    const fs::path output = argv[2];
    const std::string ns = argv[3];
    const std::string function = argv[4];

    std::vector<File> files;
    bool placeholder = !fs::is_directory(input);
    if (placeholder) {
        files.push_back({"/index.html", std::string(placeholder_page)});
    } else {
        for (const auto& item : fs::recursive_directory_iterator(input)) {
            if (!item.is_regular_file()) continue;
            files.push_back({"/" + fs::relative(item.path(), input).generic_string(), read_all(item.path())});
        }
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    }

    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (const auto& f : files) {
        if (f.path.ends_with(".js") || f.path.ends_with(".mjs")) script_hashes.push_back(csp_hash(f.bytes));
        if (f.path.ends_with(".html")) {
            std::vector<std::string> hashes;
            for (const auto& body : inline_scripts(f.bytes)) hashes.push_back(csp_hash(body));
            std::sort(hashes.begin(), hashes.end());
            pages.emplace_back(f.path, std::move(hashes));
        }
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::ostringstream src;
    src << "// Generated by tools/embed from " << (placeholder ? "the stand-in page" : input.generic_string())
        << ". Do not edit.\n#include \"app/shell/assets/asset_set.h\"\n\nnamespace {\n\n"
        << "using kelvo::app::shell::assets::AssetEntry;\nusing kelvo::app::shell::assets::PageHashes;\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        src << "// " << files[i].path << "\nconstexpr char data_" << i << "[] =\n    "
            << cpp_string(compress(files[i].bytes)) << ";\n\n";
    }
    src << "constexpr AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        src << "    {" << cpp_quoted(files[i].path) << ", {data_" << i << ", sizeof(data_" << i << ") - 1}, "
            << files[i].bytes.size() << "u},\n";
    }
    src << "};\n\n";
    src << "constexpr std::string_view script_hashes[] = {\n";
    for (const auto& h : script_hashes) src << "    " << cpp_quoted(h) << ",\n";
    src << "    \"\",\n};\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        src << "constexpr std::string_view page_hashes_" << i << "[] = {\n";
        for (const auto& h : pages[i].second) src << "    " << cpp_quoted(h) << ",\n";
        src << "    \"\",\n};\n";
    }
    src << "\nconst PageHashes pages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        src << "    {" << cpp_quoted(pages[i].first) << ", std::span<const std::string_view>(page_hashes_"
            << i << ", " << pages[i].second.size() << ")},\n";
    }
    src << "    {\"\", {}},\n};\n\n}  // namespace\n\nnamespace " << ns << " {\n\n"
        << "const kelvo::app::shell::assets::AssetSet& " << function << "() {\n"
        << "    static const kelvo::app::shell::assets::AssetSet set(entries, std::span<const "
           "std::string_view>(script_hashes, "
        << script_hashes.size() << "),\n                              std::span<const PageHashes>(pages, "
        << pages.size() << "), " << (placeholder ? "true" : "false")
        << ");\n    return set;\n}\n\n}  // namespace " << ns << "\n";

    // The trailing empty entries keep every array non-empty; the spans leave them out.
    const std::string text = src.str();
    if (fs::exists(output) && read_all(output) == text) return 0;
    fs::create_directories(output.parent_path());
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::fprintf(stderr, "embed: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
