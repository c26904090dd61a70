/*
 * Keeps a record file beside each working copy and later compares it with the copy to tell whether
 * edits remain unsent. working_copy_record writes the first record, and working_copy_sent renews
 * its stamp after an upload while keeping the note. working_copies_clear reads the records back,
 * then deletes a folder or returns a note for what it keeps. That file is the state these calls
 * share, so working_copy_sent has no effect until a record exists.
 */
#include "core/localfs/working_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>

#include "core/files/atomic_write.h"
#include "core/json/parse.h"
#include "core/localfs/held_folder.h"
#include "core/model/codec_value.h"
#include "core/payload/payload_record.h"

namespace kelvo::localfs {

namespace fs = std::filesystem;

namespace {

// Beside the copy in its folder; a name no remote file's copy takes, as a
// copy's name never starts with ".kelvo-" and ends in ".edit" both.
constexpr std::string_view record_name = ".kelvo-copy.edit";

CopyStamp stamp_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

struct Record {
    CopyStamp stamp;
    kelvo::payload::TransferNote note;
};

// Size 120, seconds 1700000000 and nanoseconds 5 give the line "120 1700000000 5", followed by a
// list of one note. record_parse depends on this order and layout, so the two must change
// together.
std::string record_text(const CopyStamp& stamp, const kelvo::payload::TransferNote& note) {
    return std::to_string(stamp.size) + " " + std::to_string(stamp.seconds) + " " +
           std::to_string(stamp.nanoseconds) + "\n" +
           kelvo::payload::payload_text(kelvo::payload::TransferNotes{note});
}

// from_chars skips no blanks, so they are dropped first, and the view then moves past the digits
// for the next call. From "120 17 5" the first call takes 120 and leaves " 17 5". A number too
// large for T fails just as a missing one does.
template <class T>
bool number_at(std::string_view& text, T& out) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::optional<Record> record_parse(std::string_view text) {
    const auto line_end = text.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, line_end);
    Record record;
    // Anything left after the third number, even a trailing space, makes the text no record.
    if (!number_at(line, record.stamp.size) || !number_at(line, record.stamp.seconds) ||
        !number_at(line, record.stamp.nanoseconds) || !line.empty())
        return std::nullopt;
    auto value = json::parse_value(text.substr(line_end + 1));
    if (!value) return std::nullopt;
    auto notes = model::codec::from_value<kelvo::payload::TransferNotes>(*value);
    // The text holds a list, but a record names a single copy, so none or several notes are
    // refused.
    if (!notes || notes->size() != 1) return std::nullopt;
    record.note = std::move(notes->front());
    return record;
}

std::optional<Record> record_read(const HeldFolder& folder) {
    auto file = folder.file_open_read(record_name);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // A record is a few hundred bytes; anything far larger is not one.
        if (text.size() > (1u << 20)) return std::nullopt;
    }
    return record_parse(text);
}

// The copy a folder without a record holds: its one regular file that is
// no partial download; none when it holds no such file.
std::optional<std::string> unrecorded_copy(const HeldFolder& folder) {
    auto entries = folder.entries();
    // A folder that cannot be listed gives an empty name rather than none, because none lets the
    // caller delete the folder.
    if (!entries) return std::string();
    for (const auto& entry : *entries)
        if (!S_ISREG(entry.info.st_mode) || !entry.name.ends_with(".part")) return entry.name;
    return std::nullopt;
}

}  // namespace

std::optional<CopyStamp> copy_stamp(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return stamp_of(info);
}

Result<void> working_copy_record(const fs::path& copy, kelvo::payload::TransferNote note) {
    const auto stamp = copy_stamp(copy);
    // A link or a folder at the path also ends up as ENOENT, since copy_stamp does not tell it
    // from a missing file.
    if (!stamp) return std::unexpected(held_path_error(copy, ENOENT));
    return files::write_file_atomic(copy.parent_path() / record_name, record_text(*stamp, note));
}

// Stores `sent`, not the stamp the copy has now. If the user saves again during the upload, the
// two differ, and the next clear keeps the folder.
void working_copy_sent(const fs::path& base, const fs::path& copy, const CopyStamp& sent) {
    // Only a copy directly in a working folder of the base.
    const auto below = relative_below(copy, base);
    // For base/ab/report.txt the rest is ab/report.txt, two parts; a path with more or fewer is
    // ignored.
    if (!below || std::distance(below->begin(), below->end()) != 2) return;
    auto held = HeldFolder::hold(base);
    if (!held) return;
    auto folder = held->folder(below->parent_path(), false);
    if (!folder) return;
    auto record = record_read(*folder);
    // Another file in the same folder must not put its stamp on the copy's record.
    if (!record || fs::path(record->note.source).filename() != below->filename()) return;
    (void)files::write_file_atomic(folder->path_of(record_name), record_text(sent, record->note));
}

kelvo::payload::TransferNotes working_copies_clear(const fs::path& base) {
    kelvo::payload::TransferNotes kept;
    auto held = HeldFolder::hold(base);
    if (!held) return kept;
    auto entries = held->entries();
    if (!entries) return kept;
    for (const auto& entry : *entries) {
        if (!S_ISDIR(entry.info.st_mode)) continue;
        auto folder = held->folder(entry.name, false);
        if (!folder) continue;
        if (auto record = record_read(*folder)) {
            const std::string copy = fs::path(record->note.source).filename().string();
            const auto there = folder->look(copy);
            // A failed look counts as changed and keeps the folder. A copy that is gone counts as
            // unchanged, as it has no edits left to lose.
            const bool unchanged =
                there && (!*there || (S_ISREG((*there)->st_mode) && stamp_of(**there) == record->stamp));
            if (!unchanged) {
                kept.push_back(std::move(record->note));
                continue;
            }
        } else if (auto copy = unrecorded_copy(*folder)) {
            if (!copy->empty()) {
                // Nothing tells what it was last sent as: kept, as it may hold edits.
                const std::string path = folder->path_of(*copy).string();
                kept.push_back({"upload", "", path, *copy, "", {{"local", path, "unsent", ""}}, false, ""});
            }
            // The folder stays even when there was no name to report.
            continue;
        }
        (void)held->tree_remove(entry.name);
    }
    return kept;
}

}  // namespace kelvo::localfs
