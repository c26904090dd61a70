#pragma once
// The writer the tar packer writes into on its blocking thread: bytes gather
// in a 65,536-byte buffer that goes to the sending side as one chunk once it
// holds more than 65,535 bytes, so the exec channel gets few large writes.
// A flush blocks while the hand-over is full: never use it on a runtime task.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/transfer/chunk_channel.h"

namespace kelvo::transfer {

inline constexpr std::size_t archive_pipe_buffer = 65536;

class ArchivePipe {
  public:
    explicit ArchivePipe(ChunkSender sender) : sender_(std::move(sender)) {
        buffer_.reserve(archive_pipe_buffer);
    }

    // Takes all of `bytes`, unless handing the buffer on fails.
    Result<std::size_t> write(std::string_view bytes);
    // Hands on what is buffered (nothing for an empty buffer); "the transfer
    // stopped" once the sending side is gone, the buffer then lost.
    Result<void> flush();

  private:
    std::string buffer_;
    ChunkSender sender_;
};

}  // namespace kelvo::transfer
