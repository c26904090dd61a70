#include "core/sftp/sftp_replace.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/model/uuid.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {

namespace {

// SSH_FXF_TRUNC: only the copy into a file written in place cuts one open.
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
// `removed` says the old file is gone, so the temporary alone holds the file.
Result<void> rename_over(SftpChannel& channel, const std::string& temp, const Target& target, bool& removed) {
    if (channel.extensions().posix_rename) {
        auto renamed = sftp_posix_rename_request(channel, temp, target.path);
        if (renamed) return {};
        // A server that lists the extension but refuses it (a deny list)
        // still has the plain rename.
        if (!std::holds_alternative<SftpStatus>(renamed.error()))
            return std::unexpected(sftp_error_of(std::move(renamed.error())));
    }
    if (target.present)
        if (auto gone = sftp_remove_request(channel, target.path); !gone) {
            Error error = sftp_error_of(std::move(gone.error()));
            if (error.kind() != ErrorKind::NoSuchFile) return std::unexpected(std::move(error));
        }
    removed = target.present;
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

// Where a file can only be written in place, its whole new version waits
// first where this account may write, private: beside it when the folder
// takes a file, else in the account's home folder, else in /tmp.
struct Hold {
    std::string path;
    SftpFile file;
};

Result<Hold> hold_open(SftpChannel& channel, const Target& target, const std::string& tag) {
    std::vector<std::string> places{upload_temp_path(target.path, tag)};
    if (auto home = sftp_realpath(channel, "."); home && *home != "/")
        places.push_back(upload_temp_path(*home + "/", tag));
    places.push_back(upload_temp_path("/tmp/", tag));
    std::optional<Error> last;
    Attrs mode;
    mode.permissions = 0600;
    for (const std::string& place : places) {
        // Made private at once (in /tmp others could open it before a later
        // setstat), and set so again where the server ignores the open's mode.
        auto file = sftp_open_file(channel, place, open_write | open_create | open_exclusive, mode);
        if (!file) {
            last = sftp_error_of(std::move(file.error()));
            if (last->kind() == ErrorKind::SessionClosed || last->kind() == ErrorKind::Timeout)
                return std::unexpected(std::move(*last));
            continue;
        }
        if (auto set = sftp_setstat_request(channel, place, mode); !set) {
            last = sftp_error_of(std::move(set.error()));
            (void)file->close();
            (void)sftp_remove_request(channel, place);
            continue;
        }
        return Hold{place, std::move(*file)};
    }
    return std::unexpected(Error::io(fmt::format(
        "\"{}\" can only be written in place, and no folder this account may write took its new version "
        "first ({})",
        target.path, error_message(*last))));
}

// The held new version copied into the target, from its first byte.
// `opened` says the target was opened, and so cut to nothing.
Result<void> copy_in(SftpChannel& channel, const std::string& from, const std::string& to, bool& opened) {
    auto in = sftp_open_file(channel, from, open_read);
    if (!in) return std::unexpected(sftp_error_of(std::move(in.error())));
    auto out = sftp_open_file(channel, to, open_write | open_truncate);
    if (!out) return std::unexpected(sftp_error_of(std::move(out.error())));
    opened = true;
    std::uint64_t at = 0;
    auto pieces = [&](char* buffer, std::size_t room) -> std::expected<std::size_t, SftpFailure> {
        auto n = in->read_at(at, buffer, room);
        if (n) at += *n;
        return n;
    };
    if (auto sent = out->write_all(pieces); !sent) return std::unexpected(io_of(std::move(sent.error())));
    if (channel.extensions().fsync)
        if (auto synced = out->sync(); !synced) return std::unexpected(io_of(std::move(synced.error())));
    if (auto closed = out->close(); !closed) return std::unexpected(io_of(std::move(closed.error())));
    (void)in->close();
    return {};
}

// The only way left, and the only truncating open: the file itself
// rewritten, but only once its whole new version is on the server. Until
// then a cancel, a full disk or a lost connection leaves it as it was; from
// the first byte written into it no cancel is taken, and what still cuts it
// is answered with where the whole new version is.
Result<void> write_in_place(SftpChannel& channel, const Target& target, const std::string& tag,
                            const ReplaceSource& source, const ReplaceHooks& hooks) {
    Hold hold = TRY(hold_open(channel, target, tag));
    if (hooks.made) hooks.made(hold.path);
    auto drop = [&] {
        if (auto gone = sftp_remove_request(channel, hold.path); !gone && hooks.stays) hooks.stays();
    };
    if (auto filled = fill(channel, hold.file, source, hooks); !filled) {
        drop();
        return filled;
    }
    if (hooks.before_rename)
        if (auto go = hooks.before_rename(); !go) {
            drop();
            return go;
        }
    if (hooks.holding) hooks.holding(hold.path);
    bool opened = false;
    if (auto copied = copy_in(channel, hold.path, target.path, opened); !copied) {
        if (!opened) {
            drop();
            return copied;
        }
        if (hooks.stays) hooks.stays();
        return std::unexpected(Error::io(
            fmt::format("\"{}\" is cut: writing it in place failed ({}); its whole new version is in \"{}\"",
                        target.path, error_message(copied.error()), hold.path)));
    }
    drop();
    return {};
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
    const std::string tag = hooks.tag.empty() ? upload_temp_tag() : std::string(hooks.tag);
    const std::string temp = upload_temp_path(target.path, tag);
    Attrs created;
    created.permissions = hooks.new_permissions;
    auto file = sftp_open_file(channel, temp, open_write | open_create | open_exclusive, created);
    if (!file) {
        // A folder that takes no new file, around a file the user may write.
        if (target.file && refused(file.error())) return write_in_place(channel, target, tag, source, hooks);
        return std::unexpected(sftp_error_of(std::move(file.error())));
    }
    if (hooks.made) hooks.made(temp);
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
            return write_in_place(channel, target, tag, source, hooks);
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
    bool removed = false;
    if (!failed)
        if (auto replaced = rename_over(channel, temp, target, removed); !replaced) {
            // The old file is gone and the new one never took its name: the
            // temporary is all there is, so it stays, named.
            if (removed && hooks.stays) hooks.stays();
            if (removed)
                return std::unexpected(Error::io(fmt::format(
                    "\"{}\" was removed to make way for its new version, which could not take its name "
                    "({}); the new version is in \"{}\"",
                    target.path, error_message(replaced.error()), temp)));
            failed = std::move(replaced.error());
        }
    if (!failed) return {};
    // Only the temporary goes: the target is as it was.
    (void)file->close();
    if (auto gone = sftp_remove_request(channel, temp); !gone && hooks.stays) hooks.stays();
    return std::unexpected(std::move(*failed));
}

}  // namespace kelvo::sftp
