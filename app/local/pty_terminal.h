#pragma once
// A local shell on a pseudo-terminal (forkpty), with one thread that reads its
// output under flow control, writes the queued input and reports its end.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/local/local_shell.h"
#include "app/sessions/flow.h"
#include "app/sessions/terminal_backend.h"
#include "app/sessions/terminal_channels.h"
#include "core/error/error.h"
#include "core/files/unique_fd.h"

namespace kelvo::app::local {

// Bytes taken from the pseudo-terminal per read, and so at most per message.
inline constexpr std::size_t local_read_size = 65'536;

class PtyTerminal final : public sessions::TerminalBackend, public std::enable_shared_from_this<PtyTerminal> {
  public:
    // Opens a pseudo-terminal of the clamped size and starts `shell` in it.
    // Connect errors: "no terminal could be opened: …", "the shell did not
    // start: …", or the reason alone when its descriptors cannot be set up.
    static Result<std::shared_ptr<PtyTerminal>> open(std::uint32_t cols, std::uint32_t rows,
                                                     const LocalShell& shell);

    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;
    ~PtyTerminal() override;

    // Starts the reader thread (detached; it keeps the terminal alive). Output
    // goes to the channels attached (`attach`) one read per message; when the
    // shell has ended comes one `closed` event with reason exited, then
    // `ended` runs.
    void start_reader(std::function<void()> ended);

    Result<void> write(std::string bytes) override;
    // Clamps both to 2..1000; a refusal of the pseudo-terminal is Invalid with its text.
    Result<void> resize(std::uint32_t cols, std::uint32_t rows) override;
    void ack(std::uint64_t bytes) override;
    // Kills the shell and forgets what is outstanding, so a reader held back
    // by the limit resumes, finds the end and reports it.
    void close() override;

    // The pseudo-terminal's size as columns and rows (none once it is closed).
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size() const;
    std::uint64_t unacked() const { return flow_.unacked(); }

  protected:
    void output_restart() override;

  private:
    PtyTerminal(files::UniqueFd master, pid_t pid, files::UniqueFd pidfd, files::UniqueFd wake);

    void read_loop(sessions::TerminalChannels channels, std::function<void()> ended);
    // Writes queued input until the pseudo-terminal would block.
    void flush_input();
    bool input_pending();
    void wake();
    std::optional<std::uint32_t> reap();

    // Changed only by the reader at its end; used by resize meanwhile.
    mutable std::mutex master_mutex_;
    files::UniqueFd master_;
    const pid_t pid_;
    const files::UniqueFd pidfd_;  // none where the system has none; the end is then seen on the stream
    const files::UniqueFd wake_;   // eventfd: acknowledgements, input and closing wake the reader

    sessions::FlowCounter flow_;
    // Output sent that the window's side has not handed on yet: the reader waits.
    std::atomic<bool> output_waits_{false};

    std::mutex input_mutex_;
    std::deque<std::string> input_;
    std::size_t input_offset_ = 0;
    bool input_closed_ = false;

    // Held only to kill or to mark the shell reaped, never while waiting for
    // it: closing must not wait on a reader that waits on the shell.
    std::mutex child_mutex_;
    bool reaped_ = false;
};

}  // namespace kelvo::app::local
