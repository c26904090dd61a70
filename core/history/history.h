#pragma once
// The command history: every command line typed on a server, per host, kept
// in history.bin (sealed with the vault's key) and rewritten after each change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/model/records.h"
#include "core/model/uuid.h"
#include "core/vault/master_key.h"

namespace kelvo::history {

using model::Entry;
using model::Uuid;

// A longer line is almost always pasted data, not a command worth offering again.
inline constexpr std::size_t history_command_max = 2048;
// Bounds the file and every linear scan.
inline constexpr std::size_t history_host_max = 1000;

// The open history: entries in the order they were first recorded.
struct History {
    std::filesystem::path path;
    model::Entries entries;
    vault::MasterKey key;
    // Where a damaged file was set aside when this history was opened.
    std::optional<std::filesystem::path> set_aside;
};

struct HistorySuggestion {
    std::string command;
    bool this_host = false;
    bool operator==(const HistorySuggestion&) const = default;
};

struct FrequentCommand {
    std::string command;
    std::uint32_t count = 0;  // summed over hosts, stopping at the largest value
    std::uint64_t hosts = 0;  // hosts that used it
    std::int64_t last_used = 0;
    bool operator==(const FrequentCommand&) const = default;
};

// Records a typed line and saves. A line that begins with a space, is blank,
// is longer than 2048 bytes once trimmed or holds a line feed is not recorded
// (and that is not an error). A failed save keeps the change in memory: the
// next successful save writes it.
Result<void> history_add_command(History& history, const Uuid& host, std::string_view typed);
// The same with the time of the recording given.
Result<void> history_add_command_at(History& history, const Uuid& host, std::string_view typed,
                                    std::int64_t now);

// Removes the entries of one host, or of every host, and saves (also when
// nothing went). A failed save keeps the change, as for a recording.
Result<void> history_forget(History& history, const std::optional<Uuid>& host);

// Recorded commands that begin with the typed text (leading white space
// dropped) and are longer than it: the asked host's first, newest first.
std::vector<HistorySuggestion> history_prefix_matches(const History& history, const Uuid& host,
                                                      std::string_view typed, std::size_t limit);

// Commands of at least 8 characters grouped over hosts, most used first.
std::vector<FrequentCommand> history_most_used(const History& history, std::size_t limit);

// Seals the entries with the history magic and writes history.bin atomically;
// the plaintext is wiped whatever the outcome.
Result<void> history_save(const History& history);

// Opens history.bin with the key from the store. No key: VaultKeyMissing. A
// missing file gives an empty history; another read failure Io. A damaged
// file (envelope or JSON) is set aside as history.damaged (history.damaged.2
// and on when earlier copies are there) and the history starts empty.
Result<History> history_load(const std::filesystem::path& path, vault::MasterKeyStore& keys);

}  // namespace kelvo::history
