#include "app/state/transfer_registry.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/files/atomic_write.h"
#include "core/json/parse.h"
#include "core/localfs/held_folder.h"
#include "core/localfs/partial_mark.h"
#include "core/model/codec_value.h"
#include "core/sftp/sftp_transfer.h"
#include "core/text/utf8.h"
#include "core/vault/store_file.h"

namespace kelvo::app::state {

namespace {

// The notes the file holds; a missing, unreadable or damaged file holds none.
// Only this registry writes it, always whole, so damage means a hand edit or a
// failing disk, and the next write replaces it.
kelvo::payload::TransferNotes notes_read(const std::filesystem::path& file) {
    auto read = vault::store_file_read(file);
    if (!read || !read->has_value()) return {};
    const auto& bytes = **read;
    auto value =
        json::parse_value(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!value) return {};
    auto notes = model::codec::from_value<kelvo::payload::TransferNotes>(*value);
    if (!notes) return {};
    return std::move(*notes);
}

// Whether a server path is one a transfer of `tag` names its own: every
// temporary it makes there carries the tag in its name.
bool tagged_on_server(const kelvo::payload::TransferLeft& left, std::string_view tag) {
    if (tag.empty()) return false;
    if (left.what == "partial") return left.pattern == sftp::folder_partial_pattern(true, tag);
    const auto slash = left.path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(left.path)
                                                             : std::string_view(left.path).substr(slash + 1);
    return name.ends_with(".kelvo-" + std::string(tag) + ".part");
}

// What the notes name on this computer goes; what stays is on a server, or
// could not be removed, and is told. Only what the transfer made is either:
// here what carries its mark (a file of the user's may have the same name),
// on a server what carries its tag in its name. Anything else a note names
// (a hand edit, a file the user made at that name) is never removed, and
// never offered as removable. The target folder of an unfinished folder
// transfer is told as it stands.
kelvo::payload::TransferNotes leftovers_of_own(kelvo::payload::TransferNotes notes) {
    for (auto& note : notes)
        std::erase_if(note.left, [&note](const kelvo::payload::TransferLeft& left) {
            if (left.what == "incomplete" || left.what == "unsent") return false;
            if (left.on == "server") return !tagged_on_server(left, note.tag);
            if (left.on != "local") return true;
            if (left.what == "temporary") return localfs::temporary_remove(left.path, note.tag);
            if (left.what == "partial") return localfs::partials_remove(left.path, note.tag);
            return true;
        });
    return notes;
}

}  // namespace

TransferRegistry::TransferRegistry(std::filesystem::path file)
    : file_(std::move(file)), interrupted_(leftovers_of_own(notes_read(file_))) {}

TransferCancel TransferRegistry::begin_unlisted() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(running_mutex_);
    // Whatever starts while the program ends stops at its first look at the flag.
    if (stopping_) flag->store(true);
    running_.push_back({flag, next_serial_++});
    return flag;
}

TransferCancel TransferRegistry::begin(std::uint64_t transfer) {
    auto flag = begin_unlisted();
    std::lock_guard lock(flags_mutex_);
    flags_[transfer] = flag;
    return flag;
}

Result<void> TransferRegistry::note(const TransferCancel& flag, kelvo::payload::TransferNote note) {
    const auto serial = serial_of(flag);
    if (!serial) return {};
    std::lock_guard lock(notes_mutex_);
    auto it = std::find_if(notes_.begin(), notes_.end(), [&](const auto& n) { return n.first == *serial; });
    if (it != notes_.end())
        it->second = std::move(note);
    else
        notes_.emplace_back(*serial, std::move(note));
    return notes_write_locked();
}

void TransferRegistry::end(std::uint64_t transfer, const TransferCancel& flag, bool finished,
                           bool left_behind) {
    {
        std::lock_guard lock(flags_mutex_);
        if (auto it = flags_.find(transfer); it != flags_.end() && it->second == flag) flags_.erase(it);
    }
    bool stopped_by_exit = false;
    if (!finished) {
        std::lock_guard lock(running_mutex_);
        stopped_by_exit = stopping_;
    }
    if (const auto serial = serial_of(flag)) {
        // The note goes before the transfer counts as ended, so an exit that
        // waited for it never leaves a finished transfer on the file.
        std::lock_guard lock(notes_mutex_);
        auto it =
            std::find_if(notes_.begin(), notes_.end(), [&](const auto& n) { return n.first == *serial; });
        if (it != notes_.end()) {
            if (left_behind) {
                closed_.push_back(std::move(it->second));
            } else if (stopped_by_exit) {
                // Its clean-up removed its temporaries and partial files; a
                // folder's files that arrived stay, so it may still be incomplete.
                kelvo::payload::TransferNote closed = std::move(it->second);
                closed.closed = true;
                std::erase_if(closed.left, [](const auto& left) { return left.what != "incomplete"; });
                closed_.push_back(std::move(closed));
            }
            notes_.erase(it);
            // One that cannot go leaves the older notes: the next start then
            // tells of more than was left, never of less.
            (void)notes_write_locked();
        }
    }
    {
        std::lock_guard lock(running_mutex_);
        std::erase_if(running_, [&](const Running& r) { return r.flag == flag; });
    }
    running_ended_.notify_all();
}

std::optional<std::uint64_t> TransferRegistry::serial_of(const TransferCancel& flag) {
    std::lock_guard lock(running_mutex_);
    auto it =
        std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.flag == flag; });
    if (it == running_.end()) return std::nullopt;
    return it->serial;
}

void TransferRegistry::keep(const TransferCancel& flag) {
    const auto serial = serial_of(flag);
    if (!serial) return;
    std::lock_guard lock(notes_mutex_);
    auto it = std::find_if(notes_.begin(), notes_.end(), [&](const auto& n) { return n.first == *serial; });
    if (it == notes_.end()) return;
    closed_.push_back(std::move(it->second));
    notes_.erase(it);
    notes_write_locked();
}

void TransferRegistry::cancel(std::uint64_t transfer) {
    std::lock_guard lock(flags_mutex_);
    if (auto it = flags_.find(transfer); it != flags_.end()) it->second->store(true);
}

bool TransferRegistry::stop(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(running_mutex_);
    stopping_ = true;
    // Every running one, also one whose id a later transfer took over in the map.
    for (auto& running : running_) running.flag->store(true);
    return running_ended_.wait_until(lock, deadline, [&] { return running_.empty(); });
}

void TransferRegistry::resume() {
    std::lock_guard lock(running_mutex_);
    stopping_ = false;
}

kelvo::payload::TransferNotes TransferRegistry::interrupted_take() {
    std::lock_guard lock(notes_mutex_);
    kelvo::payload::TransferNotes taken = std::move(interrupted_);
    interrupted_.clear();
    if (!taken.empty()) (void)notes_write_locked();
    taken.insert(taken.end(), std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
    kept_.clear();
    return taken;
}

namespace {
// Questions are answered soon, one folder after another: a few suffice.
constexpr std::size_t asked_kept = 64;
}  // namespace

void TransferRegistry::asked_note(const std::filesystem::path& folder, localfs::FolderId id) {
    std::lock_guard lock(asked_mutex_);
    std::erase_if(asked_, [&](const auto& asked) { return asked.first == folder; });
    if (asked_.size() >= asked_kept) asked_.erase(asked_.begin());
    asked_.emplace_back(folder, id);
}

std::optional<localfs::FolderId> TransferRegistry::asked_of(const std::filesystem::path& folder) {
    std::lock_guard lock(asked_mutex_);
    for (const auto& [path, id] : asked_)
        if (path == folder) return id;
    return std::nullopt;
}

void TransferRegistry::kept_add(kelvo::payload::TransferNotes notes) {
    std::lock_guard lock(notes_mutex_);
    kept_.insert(kept_.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
}

Result<void> TransferRegistry::notes_write_locked() {
    // What earlier runs left and nobody has been told of yet stays with this
    // run's, so a second crash before the report loses neither.
    kelvo::payload::TransferNotes all = interrupted_;
    all.insert(all.end(), closed_.begin(), closed_.end());
    for (const auto& [serial, note] : notes_) all.push_back(note);
    if (all.empty()) {
        // A file that will not go is emptied instead, so it reports nothing stale.
        auto folder = localfs::HeldFolder::hold(file_.parent_path());
        if (folder) {
            auto there = folder->look(file_.filename().string());
            if (there && (!*there || folder->file_remove(file_.filename().string()))) return {};
        }
    }
    auto written = files::write_file_atomic(file_, kelvo::payload::payload_text(all));
    if (!written)
        return std::unexpected(
            Error::io("the transfer was not started: its note could not be written to \"" +
                      text::utf8_lossy(file_.string()) + "\" (" +
                      (written.error().kind() == ErrorKind::Io && !written.error().text().empty()
                           ? written.error().text()
                           : error_message(written.error())) +
                      ")"));
    return {};
}

}  // namespace kelvo::app::state
