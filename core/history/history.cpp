/*
 * Keeps the typed commands of each host in memory and mirrors them, sealed, to one file. Recording
 * and forgetting change the entry list first and then hand the whole list to history_save, so a
 * failed write leaves memory ahead of the file until a later save succeeds. The prefix and
 * frequency queries only read the list. history_load builds a History with the key that later
 * saves seal with. Recording merges repeats into one entry per host and command, and both the
 * trimming and the count of hosts rely on that.
 */
#include "core/history/history.h"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/error/secret_bytes.h"
#include "core/files/set_aside.h"
#include "core/model/records_json.h"
#include "core/text/time.h"
#include "core/text/white_space.h"
#include "core/vault/sealed_file.h"
#include "core/vault/store_file.h"

namespace kelvo::history {

namespace {

constexpr std::uint32_t count_max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
    // Comparing against count_max - b avoids the wrap that a + b could cause: with a = 4294967295
    // and b = 1 the bound is 4294967294, a exceeds it and the result stays 4294967295.
    return a > count_max - b ? count_max : a + b;
}

// Unicode scalar values of stored (valid UTF-8) text: every byte that does not
// continue a sequence starts one.
std::size_t scalar_count(std::string_view text) {
    // The top two bits are 10 only in a continuation byte: in the pair D0 BF, D0 masks to C0 and
    // counts, BF masks to 80 and does not.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts one host back to the limit after a recording: the oldest entries go,
// never the one just recorded.
void trim_host(model::Entries& entries, const Uuid& host, std::string_view recorded) {
    std::vector<std::int64_t> times;
    for (const auto& entry : entries)
        if (entry.host_id == host) times.push_back(entry.last_used);
    std::size_t n = times.size();
    if (n <= history_host_max) return;
    std::size_t excess = n - history_host_max;
    std::sort(times.begin(), times.end());
    // At least one entry more than the excess lies at or before this time, which leaves enough to
    // remove even when the recorded command is among them. With 1001 entries the excess is 1 and
    // the cut-off is the second-oldest time; candidates then go in list order.
    std::int64_t cutoff = times[excess];
    std::size_t removed = 0;
    std::erase_if(entries, [&](const Entry& entry) {
        if (removed == excess) return false;
        if (entry.host_id != host || entry.last_used > cutoff || entry.command == recorded) return false;
        ++removed;
        return true;
    });
}

}  // namespace

Result<void> history_add_command(History& history, const Uuid& host, std::string_view typed) {
    return history_add_command_at(history, host, typed, text::unix_millis());
}

Result<void> history_add_command_at(History& history, const Uuid& host, std::string_view typed,
                                    std::int64_t now) {
    // A leading space is the shell's own "keep this out of the history".
    if (!typed.empty() && typed.front() == ' ') return {};
    // Trimming comes after the leading-space test, which it would defeat, and before the others:
    // "make test\n" loses its line feed here and is kept, and the 2048-byte limit applies to the
    // trimmed text.
    std::string_view command = text::text_trim(typed);
    if (command.empty() || command.size() > history_command_max) return {};
    if (command.find('\n') != std::string_view::npos) return {};

    auto found = std::find_if(history.entries.begin(), history.entries.end(), [&](const Entry& entry) {
        return entry.host_id == host && entry.command == command;
    });
    if (found != history.entries.end()) {
        found->count = add_saturating(found->count, 1);
        found->last_used = now;
    } else {
        history.entries.push_back(
            Entry{.host_id = host, .command = std::string(command), .count = 1, .last_used = now});
    }
    trim_host(history.entries, host, command);
    return history_save(history);
}

Result<void> history_forget(History& history, const std::optional<Uuid>& host) {
    if (host)
        std::erase_if(history.entries, [&](const Entry& entry) { return entry.host_id == *host; });
    else
        history.entries.clear();
    return history_save(history);
}

std::vector<HistorySuggestion> history_prefix_matches(const History& history, const Uuid& host,
                                                      std::string_view typed, std::size_t limit) {
    std::vector<HistorySuggestion> out;
    // Only the start is trimmed: a trailing space is part of what was typed, so "git " offers "git
    // log" but not "gitk".
    std::string_view prefix = text::text_trim_start(typed);
    // The limit is tested after each push below, so zero has to be turned away here.
    if (prefix.empty() || limit == 0) return out;

    std::vector<const Entry*> found;
    for (const auto& entry : history.entries)
        if (entry.command.size() > prefix.size() && entry.command.starts_with(prefix))
            found.push_back(&entry);
    std::stable_sort(found.begin(), found.end(), [&](const Entry* a, const Entry* b) {
        bool a_here = a->host_id == host;
        bool b_here = b->host_id == host;
        if (a_here != b_here) return a_here;
        if (a->last_used != b->last_used) return a->last_used > b->last_used;
        return a->count > b->count;
    });

    std::unordered_set<std::string_view> given;
    for (const Entry* entry : found) {
        // Runs after sorting, so of several hosts' copies the best placed one wins, the asked
        // host's own if it has one. The views point into history.entries, which stays untouched
        // meanwhile.
        if (!given.insert(entry->command).second) continue;
        out.push_back({entry->command, entry->host_id == host});
        if (out.size() == limit) break;
    }
    return out;
}

std::vector<FrequentCommand> history_most_used(const History& history, std::size_t limit) {
    std::vector<FrequentCommand> groups;
    // Holds positions rather than pointers because groups may reallocate as it grows; the keys
    // view the strings in history.entries, which do not move.
    std::unordered_map<std::string_view, std::size_t> index;
    for (const auto& entry : history.entries) {
        if (scalar_count(entry.command) < 8) continue;
        auto [it, fresh] = index.try_emplace(entry.command, groups.size());
        if (fresh) groups.push_back({entry.command, 0, 0, 0});
        auto& group = groups[it->second];
        group.count = add_saturating(group.count, entry.count);
        group.hosts += 1;
        group.last_used = std::max(group.last_used, entry.last_used);
    }
    std::sort(groups.begin(), groups.end(), [](const FrequentCommand& a, const FrequentCommand& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.last_used != b.last_used) return a.last_used > b.last_used;
        return a.command < b.command;
    });
    if (groups.size() > limit) groups.resize(limit);
    return groups;
}

Result<void> history_save(const History& history) {
    // Room for the worst case up front (every command byte escaped as \u00XX,
    // generous room for the rest of each entry), so the buffer never grows and
    // no copy of the plaintext is left behind unwiped.
    std::size_t room = 128;
    for (const auto& entry : history.entries) room += 6 * entry.command.size() + 128;
    std::string plain;
    plain.reserve(room);
    model::history_entries_to_json(history.entries, plain);
    auto written = vault::sealed_file_write(
        history.path, history.key, vault::history_magic,
        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    secret_wipe(plain);
    return written;
}

Result<History> history_load(const std::filesystem::path& path, vault::MasterKeyStore& keys) {
    auto loaded = TRY(keys.load());
    if (!loaded) return std::unexpected(Error::of(ErrorKind::VaultKeyMissing));
    History history{.path = path, .key = std::move(*loaded)};

    // A file that cannot be read says nothing about its contents, so the error returns before the
    // set-aside step and the file is not moved.
    auto read = vault::store_file_read(path);
    if (!read) return std::unexpected(std::move(read).error());
    if (!read->has_value()) return history;
    const SecretBytes& bytes = **read;

    // The lambda confines TRY: a failed opening returns from here as a value and, like a JSON
    // error, leads to the damaged branch instead of ending the load.
    auto entries = [&]() -> Result<model::Entries> {
        auto plain = TRY(vault::sealed_file_open(history.key, vault::history_magic, bytes));
        auto parsed = model::history_entries_from_json(
            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
        if (!parsed) return std::unexpected(Error::data(std::move(parsed).error()));
        return std::move(*parsed);
    }();
    if (entries) {
        history.entries = std::move(*entries);
        return history;
    }
    // Damaged: kept aside (never read again) so that the history can start
    // over; a copy that cannot be made leaves the file where it is.
    auto aside = path;
    aside.replace_extension("damaged");
    if (auto moved = files::file_set_aside(path, aside); moved && *moved)
        history.set_aside = std::move(*moved);
    return history;
}

}  // namespace kelvo::history
