#pragma once
// The running transfers: their cancel flags by the page's transfer id, the
// notes of what each may leave behind (kept in one small file of the data
// folder while it runs), and the stop at exit, which cancels them all and
// waits a bounded time for their clean-up.
//
// Locks: `flags_mutex_` guards the id map and is held for one map operation;
// `running_mutex_` guards the list of running transfers and the stop mark;
// `notes_mutex_` guards the notes and is held across their file write, so the
// file always holds the last set written; `asked_mutex_` guards the folders
// questions were about. None is held while another is taken.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error/error.h"
#include "core/localfs/held_folder.h"
#include "core/payload/transfer_note.h"

namespace kelvo::app::state {

// A running transfer's cancel flag, shared with its copy loop.
using TransferCancel = std::shared_ptr<std::atomic<bool>>;

// How long the exit waits for cancelled transfers to clean up.
inline constexpr std::chrono::seconds transfers_stop_limit{5};

class TransferRegistry {
  public:
    // `file` holds the notes; those found there at construction are what an
    // earlier run left unfinished.
    explicit TransferRegistry(std::filesystem::path file);
    TransferRegistry(const TransferRegistry&) = delete;
    TransferRegistry& operator=(const TransferRegistry&) = delete;

    // A new flag under the id (replacing the map's reference to an older
    // one). Once the stop has begun the flag comes already set.
    TransferCancel begin(std::uint64_t transfer);
    // The same for work no page id names (an editor's save): noted and
    // stopped at exit as a transfer is; `end` with any id ends it.
    TransferCancel begin_unlisted();
    // Writes the note of the running transfer with this flag to the file
    // before returning, in place of the one it wrote before. A note that
    // could not be written is the failure, naming the file and why: the
    // transfer must not go on unnoted.
    Result<void> note(const TransferCancel& flag, kelvo::payload::TransferNote note);
    // The transfer has ended and its clean-up has run: its note leaves the
    // file, its flag the map (only when it is still its own). One stopped by
    // the exit before it `finished` stays on the file, marked closed, so the
    // next start tells that it never arrived. One that ended `left_behind`
    // what its note names (a cut finish) keeps its note on the file too.
    void end(std::uint64_t transfer, const TransferCancel& flag, bool finished = true,
             bool left_behind = false);
    void cancel(std::uint64_t transfer);
    // The running transfer's note stays on the file for the next start,
    // whatever its end: what it names is the user's to see to (a file cut
    // and its whole new version kept elsewhere).
    void keep(const TransferCancel& flag);

    // Sets every running transfer's flag, lets no new one run, and waits
    // until all have ended or `limit` has passed. Whether all ended.
    bool stop(std::chrono::milliseconds limit);
    // New transfers run again, as when the program did not end after all.
    void resume();

    // What earlier runs left unfinished, once: they leave the file too. What
    // they left on this computer was removed at construction.
    kelvo::payload::TransferNotes interrupted_take();
    // The folder a download's "already exists" question was about, by the
    // chosen path: a Replace into that path must still find that folder.
    // The latest question's for each path is kept, for the last few paths.
    void asked_note(const std::filesystem::path& folder, localfs::FolderId id);
    std::optional<localfs::FolderId> asked_of(const std::filesystem::path& folder);

    // Kept for the same report and never written to the file: what is
    // named again at every start while it stays (working copies holding
    // edits that were not sent back).
    void kept_add(kelvo::payload::TransferNotes notes);

  private:
    struct Running {
        TransferCancel flag;
        std::uint64_t serial;
    };
    // Which running transfer the flag is (none once it has ended).
    std::optional<std::uint64_t> serial_of(const TransferCancel& flag);
    Result<void> notes_write_locked();

    const std::filesystem::path file_;

    std::mutex flags_mutex_;
    std::unordered_map<std::uint64_t, TransferCancel> flags_;

    std::mutex running_mutex_;
    std::condition_variable running_ended_;
    std::vector<Running> running_;
    std::uint64_t next_serial_ = 1;
    bool stopping_ = false;

    std::mutex asked_mutex_;
    std::vector<std::pair<std::filesystem::path, localfs::FolderId>> asked_;

    std::mutex notes_mutex_;
    kelvo::payload::TransferNotes interrupted_;
    std::vector<std::pair<std::uint64_t, kelvo::payload::TransferNote>> notes_;
    // This run's transfers that the exit stopped, or that ended leaving
    // what their notes name: for the next start only.
    kelvo::payload::TransferNotes closed_;
    kelvo::payload::TransferNotes kept_;
};

}  // namespace kelvo::app::state
