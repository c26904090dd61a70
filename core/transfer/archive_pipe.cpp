/*
 * Gathers written bytes in `buffer_` and hands them to the sender as whole chunks, either when a
 * write fills the buffer or when `flush` is called for the rest.
 */
#include "core/transfer/archive_pipe.h"

#include <utility>

namespace kelvo::transfer {

Result<std::size_t> ArchivePipe::write(std::string_view bytes) {
    buffer_.append(bytes);
    // The chunk may be longer than the buffer: 65,000 bytes held plus a write of 10,000 go out as
    // one chunk of 75,000.
    if (buffer_.size() > archive_pipe_buffer - 1) TRY(flush());
    return bytes.size();
}

Result<void> ArchivePipe::flush() {
    if (buffer_.empty()) return {};
    // The buffer is emptied before the send and its storage goes with the chunk, so the new string
    // needs its own reserve.
    std::string full = std::exchange(buffer_, std::string());
    buffer_.reserve(archive_pipe_buffer);
    if (!sender_.send(std::move(full))) return std::unexpected(Error::io("the transfer stopped"));
    return {};
}

}  // namespace kelvo::transfer
