#pragma once
// Folder trees for the archive and transfer tests: one with the names that
// trouble tar formats, and a folder read back as kinds and contents.

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "tests/text_file.h"

namespace kelvo::testing {

// Quotes, blanks, a 166-byte Cyrillic name, 100- and 101-byte names, an empty
// file, `big` holding the given bytes, and a link to it.
inline void make_awkward_tree(const std::filesystem::path& top, std::string_view big) {
    namespace fs = std::filesystem;
    fs::create_directories(top / "sub dir" / "deeper");
    write_text_file(top / "it's \"quoted\"", "quotes");
    write_text_file(top / "sub dir" / "blank name", "blanks");
    std::string cyrillic;
    while (cyrillic.size() < 166) cyrillic += "\xd0\xb6";  // 'zhe', two bytes each
    write_text_file(top / cyrillic, "cyrillic");
    write_text_file(top / std::string(100, 'a'), "hundred");
    write_text_file(top / std::string(101, 'b'), "hundred and one");
    write_text_file(top / "sub dir" / "deeper" / "empty", "");
    write_text_file(top / "big", big);
    fs::create_symlink("big", top / "link");
}

// Every entry below the folder: kind and content, links as their targets.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            out[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "folder";
        } else if (it->is_regular_file()) {
            out[rel] = "file " + read_text_file(it->path());
        } else {
            out[rel] = "other";
        }
    }
    return out;
}

}  // namespace kelvo::testing
