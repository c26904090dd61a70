#include "core/sftp/sftp_replace.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/model/uuid.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {

namespace {

// SSH_FXF_TRUNC: only the in-place write below cuts a file open.
constexpr std::uint32_t open_truncate = 0x10;

Error io_of(SftpFailure failure) {
    return Error::io(error_message(sftp_error_of(std::move(failure))));
}

// Where the bytes land and what they replace there.
struct Target {
    std::string path;  // a link to a file resolved: the file is replaced, the link kept
    bool present = false;
    // The file being replaced, when there is one (a dangling link is none).
    std::optional<Attrs> file;
};

Result<Target> target_of(SftpChannel& channel, std::string_view remote) {
    auto there = sftp_lstat(channel, remote);
    if (!there) {
        Error error = sftp_error_of(std::move(there.error()));
        if (error.kind() == ErrorKind::NoSuchFile) return Target{std::string(remote)};
        return std::unexpected(std::move(error));
    }
    if (there->is_link()) {
        auto linked = sftp_stat(channel, remote);
        // A dangling link holds nothing to keep: the file takes its place.
        if (!linked) return Target{std::string(remote), true};
        TRY(sftp_regular_file_check(*linked, remote));
        auto real = sftp_realpath(channel, remote);
        if (!real) return std::unexpected(sftp_error_of(std::move(real.error())));
        return Target{std::move(*real), true, *linked};
    }
    // Anything else there (a folder, a FIFO) is no file to replace.
    TRY(sftp_regular_file_check(*there, remote));
    return Target{std::string(remote), true, *there};
}

// What could not be written in place is not replaced either: a rename in a
// folder the user may write would overrule the file's own mode and owner.
// An open for writing alone changes nothing and asks the server itself.
Result<void> writable_in_place(SftpChannel& channel, const std::string& path) {
    auto probe = sftp_open_file(channel, path, open_write);
    if (!probe) return std::unexpected(sftp_error_of(std::move(probe.error())));
    if (auto closed = probe->close(); !closed)
        return std::unexpected(sftp_error_of(std::move(closed.error())));
    return {};
}

// The complete temporary over the target. Where the server cannot replace in
// one step, the old file is removed first: the only moment it is absent.
Result<void> rename_over(SftpChannel& channel, const std::string& temp, const Target& target) {
    if (channel.extensions().posix_rename) {
        auto renamed = sftp_posix_rename_request(channel, temp, target.path);
        if (renamed) return {};
        // A server that lists the extension but refuses it (a deny list)
        // still has the plain rename.
        if (!std::holds_alternative<SftpStatus>(renamed.error()))
            return std::unexpected(sftp_error_of(std::move(renamed.error())));
    }
    if (target.present)
        if (auto removed = sftp_remove_request(channel, target.path); !removed) {
            Error error = sftp_error_of(std::move(removed.error()));
            if (error.kind() != ErrorKind::NoSuchFile) return std::unexpected(std::move(error));
        }
    auto renamed = sftp_rename_request(channel, temp, target.path);
    if (!renamed) return std::unexpected(sftp_error_of(std::move(renamed.error())));
    return {};
}

// Every byte of `source` into the open file, flushed and closed.
Result<void> fill(SftpChannel& channel, SftpFile& file, const ReplaceSource& source,
                  const ReplaceHooks& hooks) {
    // The source's own failure; the one it hands the writer only ends the loop.
    std::optional<Error> stopped;
    auto pieces = [&](char* out, std::size_t room) -> std::expected<std::size_t, SftpFailure> {
        auto n = source(out, room);
        if (n) return *n;
        stopped = std::move(n.error());
        return std::unexpected(SftpBroken{"stopped"});
    };
    auto sent = file.write_all(pieces, hooks.written);
    if (stopped) return std::unexpected(std::move(*stopped));
    if (!sent) return std::unexpected(io_of(std::move(sent.error())));
    if (channel.extensions().fsync)
        if (auto synced = file.sync(); !synced) return std::unexpected(io_of(std::move(synced.error())));
    if (auto closed = file.close(); !closed) return std::unexpected(io_of(std::move(closed.error())));
    return {};
}

Result<void> write_in_place(SftpChannel& channel, const Target& target, const ReplaceSource& source,
                            const ReplaceHooks& hooks) {
    auto file = sftp_open_file(channel, target.path, open_write | open_truncate);
    if (!file) return std::unexpected(sftp_error_of(std::move(file.error())));
    return fill(channel, *file, source, hooks);
}

bool refused(const SftpFailure& failure) {
    const auto* status = std::get_if<SftpStatus>(&failure);
    return status && status->code == fx::permission_denied;
}

}  // namespace

std::string upload_temp_path(std::string_view target, std::string_view tag) {
    const auto slash = target.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : target.substr(0, slash + 1);
    return std::string(folder) + ".kelvo-" + std::string(tag) + ".part";
}

std::string upload_temp_tag() {
    return model::uuid_to_string(model::uuid_new_v4());
}

Result<void> sftp_file_replace(SftpChannel& channel, std::string_view remote, const ReplaceSource& source,
                               const ReplaceHooks& hooks) {
    const Target target = TRY(target_of(channel, remote));
    if (target.file) TRY(writable_in_place(channel, target.path));
    // The bytes go to a name of their own beside the target, never one that
    // is there already, and take the target's name only once all are written.
    const std::string temp =
        upload_temp_path(target.path, hooks.tag.empty() ? upload_temp_tag() : std::string(hooks.tag));
    Attrs created;
    created.permissions = hooks.new_permissions;
    auto file = sftp_open_file(channel, temp, open_write | open_create | open_exclusive, created);
    if (!file) {
        // A folder that takes no new file, around a file the user may write.
        if (target.file && refused(file.error())) return write_in_place(channel, target, source, hooks);
        return std::unexpected(sftp_error_of(std::move(file.error())));
    }
    std::optional<Error> failed;
    if (target.file && target.file->uid && target.file->gid) {
        // Another account's file (or group) this one may write keeps its
        // owner: in place, where the owner cannot be given to the temporary.
        Attrs owner;
        owner.uid = target.file->uid;
        owner.gid = target.file->gid;
        if (auto given = sftp_setstat_request(channel, temp, owner); !given) {
            (void)file->close();
            (void)sftp_remove_request(channel, temp);
            return write_in_place(channel, target, source, hooks);
        }
    }
    if (target.file && target.file->permissions) {
        Attrs mode;
        mode.permissions = *target.file->permissions & 07777;
        if (auto set = sftp_setstat_request(channel, temp, mode); !set)
            failed = sftp_error_of(std::move(set.error()));
    }
    if (!failed)
        if (auto filled = fill(channel, *file, source, hooks); !filled) failed = std::move(filled.error());
    if (!failed && hooks.before_rename)
        if (auto go = hooks.before_rename(); !go) failed = std::move(go.error());
    if (!failed)
        if (auto replaced = rename_over(channel, temp, target); !replaced)
            failed = std::move(replaced.error());
    if (!failed) return {};
    // Only the temporary goes: the target is as it was.
    (void)file->close();
    (void)sftp_remove_request(channel, temp);
    return std::unexpected(std::move(*failed));
}

}  // namespace kelvo::sftp
