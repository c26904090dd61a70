/*
 * Reads the files an import needs and gives them back as UTF-8 text. Both text readers take their
 * bytes from read_regular_file; plain text then has to pass utf8_checked, while a registry export
 * is converted instead.
 */
#include "app/import/read_text.h"

#include "core/files/read_file.h"
#include "core/import/reg_export.h"
#include "core/text/utf8.h"

namespace kelvo::app::import {

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    return files::file_read(path);
}

namespace {

Result<std::string> utf8_checked(std::string text) {
    if (!text::utf8_valid(text)) return std::unexpected(Error::io("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
    return utf8_checked(TRY(read_regular_file(path)));
}

Result<std::string> read_import_text(const std::filesystem::path& path) {
    auto bytes = TRY(read_regular_file(path));
    // Tried on the raw bytes first: a UTF-16LE byte order mark (FF FE) is never valid UTF-8, so
    // the check below would refuse every such export.
    if (auto text = imports::reg_export_utf16_text(bytes)) return std::move(*text);
    return utf8_checked(std::move(bytes));
}

bool regular_file_exists(const std::filesystem::path& path) {
    // With an error_code a failed lookup does not throw; it counts as no regular file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace kelvo::app::import
