#pragma once
// Remote files as text: the version stamp, reading with a size cap and the
// line-end rule, and writing back against the stamp it was read with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/payload/argument_records.h"
#include "core/sftp/sftp_channel.h"
#include "core/sftp/sftp_replace.h"
#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {

inline constexpr std::uint64_t max_text_bytes = 2'097'152;

struct RemoteText {
    std::string content;  // UTF-8, CR LF turned into LF when crlf
    bool crlf = false;
    payload::FileVersion version;
};

// STAT, links followed; Invalid "\"{path}\" is a directory" for a folder.
Result<payload::FileVersion> sftp_file_version(SftpChannel& channel, std::string_view path);

// What may be opened as a file: Invalid "\"{path}\" is a directory" for a
// folder and "\"{path}\" is not a regular file" for a FIFO, a socket or a
// device, whose OPEN or READ can block the server's SFTP process (and every
// request behind it) or never end. Attributes without a type pass.
Result<void> sftp_regular_file_check(const Attrs& attrs, std::string_view path);
// STAT, links followed, then that check.
Result<Attrs> sftp_regular_file(SftpChannel& channel, std::string_view path);

// `limit` is the largest size read as text (tests and benchmarks raise it).
Result<RemoteText> sftp_read_text(SftpChannel& channel, std::string_view path,
                                  std::uint64_t limit = max_text_bytes);

// Checks `expected` first (a file gone meanwhile is a Conflict), replaces
// the file whole (sftp_file_replace) and answers the fresh stamp. With `loaded`, the text the stamp was
// taken with, a file of at most the text limit whose stamp still matches is
// read once more and must still hold that text, else Conflict.
Result<payload::FileVersion> sftp_write_text(SftpChannel& channel, std::string_view path,
                                             std::string_view content, bool crlf,
                                             const std::optional<payload::FileVersion>& expected,
                                             std::optional<std::string_view> loaded = std::nullopt,
                                             const ReplaceHooks& hooks = {});

// Every CR LF as LF in one pass; whether there was one.
bool text_crlf_to_lf(std::string& text);

// A file's bytes made the editor's text as they come, piece by piece, so
// that the work overlaps the reading: CR LF turned into LF, and the text
// checked for a NUL byte and for valid UTF-8 (neither changes with the line
// ends). The same result as the whole bytes at once, however they are cut.
class TextIntake {
  public:
    explicit TextIntake(std::size_t expected) { text_.reserve(expected); }
    void add(std::string_view piece);
    // After the last piece: false when the bytes are no text.
    bool finish();
    std::uint64_t bytes_read() const { return read_; }
    bool crlf() const { return crlf_; }
    std::string take() { return std::move(text_); }

  private:
    // Checks what is certain: up to the end with `last`, else every
    // character that starts four bytes or more before it.
    void check(bool last);
    std::string text_;
    std::size_t checked_ = 0;
    std::uint64_t read_ = 0;
    bool cr_pending_ = false;
    bool crlf_ = false;
    bool bad_ = false;
};
// Every line end as CR LF, pairs already there kept single.
std::string text_lf_to_crlf(std::string_view text);

}  // namespace kelvo::sftp
