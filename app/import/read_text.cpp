#include "app/import/read_text.h"

#include "core/files/read_file.h"
#include "core/text/utf8.h"

namespace kelvo::app::import {

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    return files::file_read(path);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = TRY(read_regular_file(path));
    if (!text::utf8_valid(text)) return std::unexpected(Error::io("stream did not contain valid UTF-8"));
    return text;
}

bool regular_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace kelvo::app::import
