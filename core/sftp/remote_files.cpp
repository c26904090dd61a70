#include "core/sftp/remote_files.h"

#include <utility>

#include "core/sftp/sftp_ops.h"
#include "core/text/path_text.h"
#include "core/text/remote_path.h"
#include "core/text/utf8.h"

namespace kelvo::sftp {

namespace {

template <class T>
Result<T> mapped(Op<T> op) {
    if (!op) return std::unexpected(sftp_error_of(std::move(op.error())));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*op);
}

std::string_view without_final_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

Result<std::string> sftp_home(SftpChannel& channel) {
    return text::path_text(TRY(mapped(sftp_realpath(channel, "."))));
}

Result<std::string> sftp_resolve(SftpChannel& channel, std::string_view path) {
    const std::string canonical = TRY(mapped(sftp_realpath(channel, path)));
    const Attrs attrs = TRY(mapped(sftp_stat(channel, canonical)));
    if (!attrs.is_dir())
        return std::unexpected(Error::invalid("\"" + text::utf8_lossy(canonical) + "\" is not a directory"));
    return text::path_text(canonical);
}

Result<std::vector<payload::FileEntry>> sftp_list(SftpChannel& channel, std::string_view path) {
    auto items = TRY(mapped(sftp_read_dir(channel, path)));
    std::vector<payload::FileEntry> rows;
    rows.reserve(items.size());
    for (auto& item : items) {
        // "." and "..", and names a hostile server made up ("", "../x",
        // "a/b"): none is a row, whose path would point elsewhere.
        if (!text::plain_entry_name(item.name)) continue;
        // The server's own path is used for its follow-up requests; the row
        // carries it made valid UTF-8 for the page to show, and exact for
        // the page to send back when that lost bytes.
        const std::string wire_path = text::remote_child_path(path, item.name);
        payload::FileEntry row;
        row.name = text::utf8_lossy(item.name);
        row.path = text::utf8_lossy(wire_path);
        if (!text::path_is_plain(wire_path)) row.raw_path = text::path_text(wire_path);
        row.size = item.attrs.size.value_or(0);
        row.modified = item.attrs.mtime;
        row.permissions = item.attrs.permissions;
        if (!item.attrs.permissions) {
            row.kind = payload::EntryKind::Other;
        } else if (item.attrs.is_link()) {
            row.kind = payload::EntryKind::Symlink;
            if (auto followed = sftp_stat(channel, wire_path)) row.is_dir = followed->is_dir();
            if (auto target = sftp_readlink(channel, wire_path)) row.target = text::utf8_lossy(*target);
        } else if (item.attrs.is_dir()) {
            row.kind = payload::EntryKind::Dir;
            row.is_dir = true;
        } else if (item.attrs.is_regular()) {
            row.kind = payload::EntryKind::File;
        } else {
            // Sockets, FIFOs and devices: none opens as a folder or a file.
            row.kind = payload::EntryKind::Other;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<bool> sftp_exists(SftpChannel& channel, std::string_view path) {
    auto attrs = sftp_lstat(channel, path);
    if (attrs) return true;
    Error error = sftp_error_of(std::move(attrs.error()));
    if (error.kind() == ErrorKind::NoSuchFile) return false;
    return std::unexpected(std::move(error));
}

Result<std::string> sftp_mkdir(SftpChannel& channel, std::string_view dir, std::string_view name) {
    TRY(text::valid_entry_name(name));
    std::string target = text::remote_child_path(dir, name);
    if (TRY(sftp_exists(channel, target))) return std::unexpected(Error::already_exists(std::string(name)));
    TRY(mapped(sftp_mkdir_request(channel, target)));
    return text::path_text(target);
}

Result<std::string> sftp_rename(SftpChannel& channel, std::string_view path, std::string_view name) {
    TRY(text::valid_entry_name(name));
    std::string target = text::remote_child_path(text::remote_parent(path), name);
    if (target == path) return text::path_text(target);
    if (TRY(sftp_exists(channel, target))) return std::unexpected(Error::already_exists(std::string(name)));
    TRY(mapped(sftp_rename_request(channel, path, target)));
    return text::path_text(target);
}

Result<void> sftp_remove(SftpChannel& channel, std::string_view path) {
    const std::string_view cut = without_final_slashes(path);
    if (cut.empty()) return std::unexpected(Error::invalid("refusing to delete the root directory"));
    // "." would remove the folder the server starts in (the home), "x/.."
    // the parent of x: what such a path names is not what the user picked.
    const auto slash = cut.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? cut : cut.substr(slash + 1);
    if (last == "." || last == "..")
        return std::unexpected(Error::invalid("refusing to delete a path that ends in \".\" or \"..\""));

    // The server resolves "link/" through the link, so the question whether
    // this is a link to drop or a folder to walk is asked of the path
    // without its final "/": a link goes alone, whatever it points to.
    const Attrs attrs = TRY(mapped(sftp_lstat(channel, cut)));
    if (!attrs.is_dir()) return mapped(sftp_remove_request(channel, cut));

    std::vector<std::string> pending{std::string(path)};
    std::vector<std::string> read;
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        auto items = TRY(mapped(sftp_read_dir(channel, folder)));
        for (const auto& item : items) {
            // Only a plain name is an item of this folder: "", "..", "../x"
            // or "/x" joined to it would remove something else.
            if (!text::plain_entry_name(item.name)) continue;
            std::string child = text::remote_child_path(folder, item.name);
            if (item.attrs.is_dir())
                pending.push_back(std::move(child));
            else
                TRY(mapped(sftp_remove_request(channel, child)));
        }
        read.push_back(std::move(folder));
    }
    for (auto it = read.rbegin(); it != read.rend(); ++it) TRY(mapped(sftp_rmdir_request(channel, *it)));
    return {};
}

Result<void> sftp_chmod(SftpChannel& channel, std::string_view path, std::uint32_t mode) {
    Attrs attrs;
    attrs.permissions = mode & 07777;
    return mapped(sftp_setstat_request(channel, path, attrs));
}

}  // namespace kelvo::sftp
