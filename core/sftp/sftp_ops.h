#pragma once
// The version 3 requests a file command sends, each answered in its own
// type, and an open remote file whose reads and writes keep many requests in
// flight. Failures stay SftpFailure here; callers map them with sftp_error_of.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sftp/sftp_channel.h"
#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {

template <class T>
using Op = std::expected<T, SftpFailure>;

struct DirItem {
    std::string name;  // as the server sent it (bytes, not checked)
    Attrs attrs;
};

// The first name of a REALPATH answer.
Op<std::string> sftp_realpath(SftpChannel& channel, std::string_view path);
Op<Attrs> sftp_stat(SftpChannel& channel, std::string_view path);
Op<Attrs> sftp_lstat(SftpChannel& channel, std::string_view path);
// The stored text of a link.
Op<std::string> sftp_readlink(SftpChannel& channel, std::string_view path);
// OPENDIR, READDIR until the end-of-file status, CLOSE; "." and ".." included.
Op<std::vector<DirItem>> sftp_read_dir(SftpChannel& channel, std::string_view path);
// MKDIR with `attrs` (none: the server applies its own default mode; the
// server's umask applies to permissions given).
Op<void> sftp_mkdir_request(SftpChannel& channel, std::string_view path, const Attrs& attrs = {});
Op<void> sftp_rename_request(SftpChannel& channel, std::string_view from, std::string_view to);
// The rename that replaces an existing `to` in one step (the server's own
// rename(2)); only where the channel's extensions name it.
Op<void> sftp_posix_rename_request(SftpChannel& channel, std::string_view from, std::string_view to);
Op<void> sftp_remove_request(SftpChannel& channel, std::string_view path);
Op<void> sftp_rmdir_request(SftpChannel& channel, std::string_view path);
Op<void> sftp_setstat_request(SftpChannel& channel, std::string_view path, const Attrs& attrs);

// What reads and writes of one request may carry: the server's limits when
// it states them, else 32,768 (which every server takes).
std::uint64_t sftp_read_length(const SftpChannel& channel);
std::uint64_t sftp_write_length(const SftpChannel& channel);
inline constexpr std::size_t sftp_in_flight = 64;

// An open remote file. Released without close(), it still sends its CLOSE
// (not waited for).
class SftpFile {
  public:
    SftpFile(SftpChannel& channel, std::string handle) : channel_(&channel), handle_(std::move(handle)) {}
    SftpFile(SftpFile&& other) noexcept;
    SftpFile& operator=(SftpFile&&) = delete;
    ~SftpFile();

    // CLOSE, waited for.
    Op<void> close();
    // fsync@openssh.com: what was written is on the server's disk. Only
    // where the channel's extensions name it.
    Op<void> sync();

    // Reads from offset 0 up to the end of the file or `cap` bytes, whichever
    // comes first, handing the data to `sink` in offset order. A short answer
    // is asked again for its rest. `sink` returning false stops the reading
    // (the answer is then success, with what was read so far). `expected`,
    // the size the file is known to have, keeps the reads asked for ahead
    // to it and one chunk past it.
    Op<std::uint64_t> read_all(std::uint64_t cap, const std::function<bool(std::string_view)>& sink,
                               std::optional<std::uint64_t> expected = std::nullopt);

    // Writes what `source` gives (it fills the buffer and returns how much it
    // put there, 0 at the end; false stops with the failure it left in `stop`)
    // from offset 0, every WRITE's status checked. `written` hears the size
    // of each write once the server has answered it.
    Op<std::uint64_t> write_all(
        const std::function<std::expected<std::size_t, SftpFailure>(char*, std::size_t)>& source,
        const std::function<void(std::uint64_t)>& written = {});
    Op<std::uint64_t> write_all(std::string_view bytes);
    // One READ at `offset` of up to `room` bytes (and the server's limit),
    // waited for: how many arrived, 0 at the end.
    Op<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t room);

  private:
    SftpChannel* channel_;
    std::string handle_;
};

// OPEN with the flags and `attrs` (which a server applies to a file it
// creates).
Op<SftpFile> sftp_open_file(SftpChannel& channel, std::string_view path, std::uint32_t flags,
                            const Attrs& attrs = {});

}  // namespace kelvo::sftp
