#include "core/sftp/remote_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_replace.h"
#include "core/text/utf8.h"

namespace kelvo::sftp {

namespace {

Error io_of(SftpFailure failure) {
    return Error::io(error_message(sftp_error_of(std::move(failure))));
}

payload::FileVersion version_of(const Attrs& attrs) {
    return {attrs.size.value_or(0), attrs.mtime};
}

Result<void> no_folder(const Attrs& attrs, std::string_view path) {
    if (attrs.is_dir())
        return std::unexpected(Error::invalid("\"" + text::utf8_lossy(path) + "\" is a directory"));
    return {};
}

// The file's bytes from the start, at most `limit` + 1 of them, so a size
// past the limit shows whatever the server says its size is.
Result<std::string> read_capped(SftpChannel& channel, std::string_view path, std::uint64_t limit,
                                std::uint64_t expected_size) {
    auto file = sftp_open_file(channel, path, open_read);
    if (!file) return std::unexpected(sftp_error_of(std::move(file.error())));
    std::string bytes;
    bytes.reserve(std::min(expected_size, limit + 1));
    auto read = file->read_all(
        limit + 1,
        [&](std::string_view data) {
            bytes.append(data);
            return true;
        },
        expected_size);
    (void)file->close();
    if (!read) return std::unexpected(io_of(std::move(read.error())));
    return bytes;
}

// Whether the server still holds the text the editor loaded (or last
// saved): the stamp's whole seconds miss a same-size change within one
// second. With crlf the stored line ends may have been mixed, so the texts
// are compared as the editor sees them.
Result<bool> still_holds(SftpChannel& channel, std::string_view path, std::uint64_t size,
                         std::string_view loaded, bool crlf) {
    // A file above the text limit was never loaded whole; its stamp decides.
    if (size > max_text_bytes) return true;
    std::string bytes = TRY(read_capped(channel, path, max_text_bytes, size));
    if (bytes.size() > max_text_bytes) return false;
    if (!crlf) return bytes == loaded;
    std::string seen(loaded);
    text_crlf_to_lf(seen);
    text_crlf_to_lf(bytes);
    return bytes == seen;
}

}  // namespace

bool text_crlf_to_lf(std::string& text) {
    std::size_t first = text.find("\r\n");
    if (first == std::string::npos) return false;
    // Moves the runs between CR LF pairs down in one left-to-right pass.
    std::size_t out = first;
    std::size_t in = first;
    while (in < text.size()) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') {
            text[out++] = '\n';
            in += 2;
            continue;
        }
        const void* found = std::memchr(text.data() + in + 1, '\r', text.size() - in - 1);
        const std::size_t end =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
        std::memmove(text.data() + out, text.data() + in, end - in);
        out += end - in;
        in = end;
    }
    text.resize(out);
    return true;
}

std::string text_lf_to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

Result<void> sftp_regular_file_check(const Attrs& attrs, std::string_view path) {
    TRY(no_folder(attrs, path));
    if (attrs.permissions && !attrs.is_regular())
        return std::unexpected(Error::invalid("\"" + text::utf8_lossy(path) + "\" is not a regular file"));
    return {};
}

Result<Attrs> sftp_regular_file(SftpChannel& channel, std::string_view path) {
    auto attrs = sftp_stat(channel, path);
    if (!attrs) return std::unexpected(sftp_error_of(std::move(attrs.error())));
    TRY(sftp_regular_file_check(*attrs, path));
    return *attrs;
}

Result<payload::FileVersion> sftp_file_version(SftpChannel& channel, std::string_view path) {
    auto attrs = sftp_stat(channel, path);
    if (!attrs) return std::unexpected(sftp_error_of(std::move(attrs.error())));
    TRY(no_folder(*attrs, path));
    return version_of(*attrs);
}

void TextIntake::add(std::string_view piece) {
    read_ += piece.size();
    if (cr_pending_ && !piece.empty()) {
        cr_pending_ = false;
        if (piece.front() == '\n') {
            text_ += '\n';
            crlf_ = true;
            piece.remove_prefix(1);
        } else {
            text_ += '\r';
        }
    }
    while (!piece.empty()) {
        const void* found = std::memchr(piece.data(), '\r', piece.size());
        if (!found) {
            text_.append(piece);
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
        text_.append(piece.substr(0, at));
        // A CR at the end of a piece waits for the next one's first byte.
        if (at + 1 == piece.size()) {
            cr_pending_ = true;
            break;
        }
        if (piece[at + 1] == '\n') {
            text_ += '\n';
            crlf_ = true;
            piece.remove_prefix(at + 2);
        } else {
            text_ += '\r';
            piece.remove_prefix(at + 1);
        }
    }
    check(false);
}

bool TextIntake::finish() {
    if (cr_pending_) {
        cr_pending_ = false;
        text_ += '\r';
    }
    check(true);
    return !bad_;
}

void TextIntake::check(bool last) {
    const std::size_t size = text_.size();
    // A character is at most four bytes: one starting before `end` is whole.
    const std::size_t end = last ? size : (size > 3 ? size - 3 : 0);
    std::size_t at = checked_;
    while (at < end && !bad_) {
        // Eight ASCII bytes at a time, none of them NUL: text is mostly ASCII.
        if (at + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + at, 8);
            const bool ascii = (word & 0x8080808080808080ULL) == 0;
            const bool nul = ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
            if (ascii && !nul) {
                at += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text_[at]);
        if (byte == 0) {
            bad_ = true;
            break;
        }
        if (byte < 0x80) {
            ++at;
            continue;
        }
        auto step = text::utf8_decode_at(text_, at);
        if (!step.valid) bad_ = true;
        at += step.length;
    }
    checked_ = std::max(checked_, at);
}

Result<RemoteText> sftp_read_text(SftpChannel& channel, std::string_view path, std::uint64_t limit) {
    const payload::FileVersion version = version_of(TRY(sftp_regular_file(channel, path)));
    if (version.size > limit) return std::unexpected(Error::too_large(version.size));
    auto file = sftp_open_file(channel, path, open_read);
    if (!file) return std::unexpected(sftp_error_of(std::move(file.error())));
    // The text is made and checked while the next pieces are on their way.
    TextIntake intake(std::min(version.size, limit + 1));
    auto read = file->read_all(
        limit + 1,
        [&](std::string_view data) {
            intake.add(data);
            return true;
        },
        version.size);
    (void)file->close();
    if (!read) return std::unexpected(io_of(std::move(read.error())));
    if (intake.bytes_read() > limit) return std::unexpected(Error::too_large(intake.bytes_read()));
    if (!intake.finish()) return std::unexpected(Error::of(ErrorKind::NotText));
    return RemoteText{intake.take(), intake.crlf(), version};
}

Result<payload::FileVersion> sftp_write_text(SftpChannel& channel, std::string_view path,
                                             std::string_view content, bool crlf,
                                             const std::optional<payload::FileVersion>& expected,
                                             std::optional<std::string_view> loaded,
                                             const ReplaceHooks& hooks) {
    if (expected) {
        // Only a regular file was ever loaded; anything else there (a FIFO
        // would block the OPEN) is refused before it is opened.
        auto current = sftp_regular_file(channel, path);
        if (!current) {
            if (current.error().kind() == ErrorKind::NoSuchFile)
                return std::unexpected(Error::of(ErrorKind::Conflict));
            return std::unexpected(std::move(current.error()));
        }
        if (!(version_of(*current) == *expected)) return std::unexpected(Error::of(ErrorKind::Conflict));
        if (loaded && !TRY(still_holds(channel, path, expected->size, *loaded, crlf)))
            return std::unexpected(Error::of(ErrorKind::Conflict));
    }
    std::string converted;
    std::string_view bytes = content;
    if (crlf) {
        converted = text_lf_to_crlf(content);
        bytes = converted;
    }
    auto source = [&bytes](char* out, std::size_t room) -> Result<std::size_t> {
        const std::size_t n = std::min(room, bytes.size());
        std::memcpy(out, bytes.data(), n);
        bytes.remove_prefix(n);
        return n;
    };
    TRY(sftp_file_replace(channel, path, source, hooks));
    return sftp_file_version(channel, path);
}

}  // namespace kelvo::sftp
