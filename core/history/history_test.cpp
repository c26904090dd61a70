/*
 * Checks the command history through its public functions, mostly against real files in a
 * temporary folder. The fixture gives each test an empty history with a random key, and on_disk
 * opens the written file again so that a test can compare it with memory. Recording times are
 * passed in rather than taken from the clock, which keeps order and trimming predictable. The
 * loading test works without the fixture because it needs a key store that can be empty.
 */
#include "core/history/history.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/records_json.h"
#include "core/vault/sealed_file.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::history {
namespace {

namespace fs = std::filesystem;

// Distinct numbers give distinct ids, because each sets a different last byte.
Uuid id(std::uint8_t n) {
    Uuid u;
    u.bytes[15] = n;
    return u;
}

// A key store in memory. It starts without a key, which load reports as success with no value;
// load returns a copy, so one store can serve several loads.
class MemoryKeys final : public vault::MasterKeyStore {
  public:
    std::optional<vault::MasterKey> key;
    Result<std::optional<vault::MasterKey>> load() override { return key; }
    Result<void> store(const vault::MasterKey& k) override {
        key = k;
        return {};
    }
};

class HistoryTest : public ::testing::Test {
  protected:
    kelvo::testing::TempDir dir;
    History history{.path = dir / "history.bin", .key = vault::MasterKey::random()};
    const Uuid a = id(1);
    const Uuid b = id(2);

    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& e : history.entries) out.push_back(e.command);
        return out;
    }
    // What history.bin holds, opened with the history's key.
    model::Entries on_disk() const {
        const std::string text = kelvo::testing::read_text_file(history.path);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto plain = vault::sealed_file_open(history.key, vault::history_magic, bytes);
        // EXPECT is used because ASSERT does not compile in a function that returns a value; the
        // early return below keeps a failed result from being dereferenced.
        EXPECT_TRUE(plain);
        if (!plain) return {};
        return *model::history_entries_from_json(
            std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    }
};

struct RecordCase {
    std::string typed;
    std::optional<std::string> recorded;  // none: nothing recorded
};

TEST_F(HistoryTest, RecordingRules) {
    const std::string long_line(2048, 'x');
    // The limit counts trimmed bytes: 2048 pass, 2049 do not, and 2050 pass when two of them are
    // tabs at the ends. Only a space in front suppresses a line; a tab is trimmed away. U+3000
    // shows that trimming covers white space beyond ASCII, and a carriage return inside a line
    // does not count as a line break.
    const std::vector<RecordCase> cases = {
        {"ls -la", "ls -la"},
        {" secret --token", std::nullopt},
        {"\tmake", "make"},
        {"make test\n", "make test"},
        {"echo a\necho b", std::nullopt},
        {"printf x\r", "printf x"},
        {"printf y\rz", "printf y\rz"},
        {"", std::nullopt},
        {"\t \u3000", std::nullopt},
        {long_line, long_line},
        {long_line + "y", std::nullopt},
        {"\t" + long_line + "\t", long_line},
    };
    for (const auto& c : cases) {
        history.entries.clear();
        ASSERT_TRUE(history_add_command_at(history, a, c.typed, 5)) << c.typed;
        if (c.recorded) {
            ASSERT_EQ(history.entries.size(), 1u) << c.typed;
            EXPECT_EQ(history.entries[0].command, *c.recorded);
        } else {
            EXPECT_TRUE(history.entries.empty()) << c.typed;
        }
    }
}

TEST_F(HistoryTest, RepeatsCountPerHostAndTheCountStopsAtItsLargestValue) {
    ASSERT_TRUE(history_add_command_at(history, a, "uptime", 1));
    ASSERT_TRUE(history_add_command_at(history, a, "uptime", 2));
    ASSERT_TRUE(history_add_command_at(history, b, "uptime", 3));
    ASSERT_EQ(history.entries.size(), 2u);
    EXPECT_EQ(history.entries[0].count, 2u);
    EXPECT_EQ(history.entries[0].last_used, 2);
    EXPECT_EQ(history.entries[1].count, 1u);

    // Set straight to the ceiling: the next use adds nothing to the count but must still move
    // last_used.
    history.entries[0].count = 4294967295u;
    ASSERT_TRUE(history_add_command_at(history, a, "uptime", 9));
    EXPECT_EQ(history.entries[0].count, 4294967295u);
    EXPECT_EQ(history.entries[0].last_used, 9);
    EXPECT_EQ(on_disk(), history.entries);
}

TEST_F(HistoryTest, AHostOverAThousandLosesItsOldestButNeverTheNewCommand) {
    // Host a: 1000 entries, the two oldest sharing time 1 and the recorded
    // command among them; host b: one old entry that must survive.
    history.entries.push_back({b, "other host", 1, 0});
    for (int i = 0; i < 1000; ++i)
        history.entries.push_back({a, "cmd " + std::to_string(i), 1, i < 2 ? 1 : 10 + i});
    // Makes 1001 entries for host a, so the excess is 1 and the cut-off is times[1] = 1, shared by
    // "cmd 0" and "cmd 1". "cmd 0" comes first in the list and goes; host b's entry, older still
    // at time 0, is not considered.
    ASSERT_TRUE(history_add_command_at(history, a, "fresh", 5000));
    auto count_a = std::count_if(history.entries.begin(), history.entries.end(),
                                 [&](const Entry& e) { return e.host_id == a; });
    EXPECT_EQ(count_a, 1000);
    EXPECT_EQ(history.entries.size(), 1001u);
    EXPECT_EQ(history.entries[0].command, "other host");
    // The first entry at or before the cut-off (the second-oldest time) went.
    EXPECT_EQ(history.entries[1].command, "cmd 1");
    EXPECT_EQ(history.entries.back().command, "fresh");

    // Re-recording an old command that is itself the oldest keeps it: another goes.
    history.entries[1].last_used = 0;
    ASSERT_TRUE(history_add_command_at(history, a, "another", 5001));
    // The call before dropped "cmd 1", whose time was 0, so it comes back here as a new entry and
    // again the oldest of 1001. The cut-off is 12; "cmd 1" is spared as the recorded command and
    // "cmd 2" goes.
    ASSERT_TRUE(history_add_command_at(history, a, "cmd 1", 0));
    EXPECT_NE(std::find(commands().begin(), commands().end(), "cmd 1"), commands().end());
    count_a = std::count_if(history.entries.begin(), history.entries.end(),
                            [&](const Entry& e) { return e.host_id == a; });
    EXPECT_EQ(count_a, 1000);
}

TEST_F(HistoryTest, ForgetOneHostOrAllAndAlwaysRewrite) {
    ASSERT_TRUE(history_add_command_at(history, a, "one", 1));
    ASSERT_TRUE(history_add_command_at(history, b, "two", 2));
    ASSERT_TRUE(history_add_command_at(history, a, "three", 3));
    fs::remove(history.path);
    // No entry belongs to this id; the reappearing file proves that a save happens anyway.
    ASSERT_TRUE(history_forget(history, id(9)));
    EXPECT_TRUE(fs::exists(history.path));
    ASSERT_TRUE(history_forget(history, a));
    EXPECT_EQ(commands(), std::vector<std::string>{"two"});
    ASSERT_TRUE(history_forget(history, std::nullopt));
    EXPECT_TRUE(history.entries.empty());
    EXPECT_TRUE(on_disk().empty());
    // An empty history seals "[]": header, two bytes, tag.
    EXPECT_EQ(fs::file_size(history.path), vault::sealed_overhead + 2);
}

TEST_F(HistoryTest, AFailedSaveKeepsTheChangeForTheNextSave) {
    ASSERT_TRUE(history_add_command_at(history, a, "kept", 1));
    ASSERT_TRUE(history_add_command_at(history, b, "other", 1));
    // A folder in the temporary's place fails every write until it goes.
    fs::create_directory(dir / "history.tmp");
    // Makes the blocking folder non-empty: a plain remove fails on a folder that holds something.
    fs::create_directory(dir / "history.tmp" / "x");

    auto added = history_add_command_at(history, a, "typed", 2);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), ErrorKind::Io);
    EXPECT_EQ(commands(), (std::vector<std::string>{"kept", "other", "typed"}));
    EXPECT_FALSE(history_forget(history, a));
    EXPECT_EQ(commands(), (std::vector<std::string>{"other"}));
    EXPECT_EQ(on_disk().size(), 2u) << "the file keeps the last history that was written";

    // Clearing must not come back at the next successful save.
    EXPECT_FALSE(history_forget(history, std::nullopt));
    EXPECT_TRUE(history.entries.empty());
    fs::remove_all(dir / "history.tmp");
    // A save writes the whole list, not the latest change, so the file ends up with this one entry
    // although the two earlier removals never reached it.
    ASSERT_TRUE(history_add_command_at(history, b, "after", 3));
    EXPECT_EQ(on_disk(), (model::Entries{{b, "after", 1, 3}}));
}

TEST_F(HistoryTest, PrefixSuggestionsPreferTheAskedHostThenTheNewest) {
    // "git stash" is on both hosts to show that a command is offered once, and "Git pull" never
    // appears because matching is case-sensitive. "git log" and "git stash" share time 100 on host
    // a, so their counts, 7 and 1, decide.
    history.entries = {
        {b, "git status", 1, 900}, {a, "git stash", 1, 100}, {a, "git", 5, 1000},
        {b, "git stash", 1, 950},  {a, "git log", 7, 100},   {b, "Git pull", 1, 999},
        {a, "git  diff", 1, 50},
    };
    auto names = [](const std::vector<HistorySuggestion>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.command + (s.this_host ? "*" : ""));
        return out;
    };
    // Leading blanks go, the trailing one stays part of the prefix; a command
    // equal to the text is no suggestion; ties on time go to the larger count.
    EXPECT_EQ(names(history_prefix_matches(history, a, "  git ", 10)),
              (std::vector<std::string>{"git log*", "git stash*", "git  diff*", "git status"}));
    // Host b's own commands lead by time, 950 before 900. Host a's "git stash" is then skipped as
    // a repeat, and plain "git" is not longer than the prefix.
    EXPECT_EQ(names(history_prefix_matches(history, b, "git", 10)),
              (std::vector<std::string>{"git stash*", "git status*", "git log", "git  diff"}));
    EXPECT_EQ(names(history_prefix_matches(history, a, "git ", 2)),
              (std::vector<std::string>{"git log*", "git stash*"}));
    EXPECT_TRUE(history_prefix_matches(history, a, "git", 0).empty());
    // Blanks trim to an empty prefix, which would otherwise match every command.
    EXPECT_TRUE(history_prefix_matches(history, a, " \t", 5).empty());
}

TEST_F(HistoryTest, MostUsedGroupsOverHostsAndNeedsEightCharacters) {
    // "docker ps" sums to 3 + 4 = 7 and then saturates, with the time 30 taken from its middle
    // entry. "seven77" is one character short and drops out despite its count of 100; "make all"
    // has exactly eight.
    history.entries = {
        {a, "docker ps", 3, 10},
        {b, "docker ps", 4, 30},
        {id(3), "docker ps", 4294967295u, 20},
        {a, "seven77", 100, 1},
        // Eight scalars in sixteen bytes.
        {a, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xD1\x8B\xD1\x8B", 2, 5},
        {a, "make all", 2, 5},
        {b, "make build", 2, 5},
    };
    auto top = history_most_used(history, 10);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0], (FrequentCommand{"docker ps", 4294967295u, 3, 30}));
    // Equal count and time: byte order of the text.
    EXPECT_EQ(top[1].command, "make all");
    EXPECT_EQ(top[2].command, "make build");
    // The Cyrillic command comes last among the ties: its first byte, D0, sorts after the m of
    // "make".
    EXPECT_EQ(top[3].hosts, 1u);
    EXPECT_EQ(history_most_used(history, 1).size(), 1u);
}

TEST(HistoryLoad, MissingDamagedAndKeylessFiles) {
    kelvo::testing::TempDir dir;
    const fs::path path = dir / "history.bin";
    MemoryKeys keys;
    // Neither key nor file exists, and the missing key is what gets reported.
    auto none = history_load(path, keys);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::VaultKeyMissing);

    keys.key = vault::MasterKey::random();
    auto fresh = history_load(path, keys);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->entries.empty());
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(history_add_command_at(*fresh, id(1), "kept", 1));
    auto again = history_load(path, keys);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entries, fresh->entries);

    // Sealed as a vault instead of a history: damaged, set aside beside an older copy.
    std::string json = "[]";
    // The key is the right one, so only the magic differs.
    auto sealed = vault::sealed_file_make(*keys.key, vault::vault_magic,
                                          std::span(reinterpret_cast<const std::uint8_t*>(json.data()), 2));
    // Occupies the first name, which forces the new copy to history.damaged.2.
    kelvo::testing::write_text_file(dir / "history.damaged", "older");
    kelvo::testing::write_text_file(
        path, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
    auto damaged = history_load(path, keys);
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->entries.empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(kelvo::testing::read_text_file(dir / "history.damaged"), "older");
    EXPECT_EQ(damaged->set_aside, dir / "history.damaged.2");
    EXPECT_EQ(fs::file_size(dir / "history.damaged.2"), sealed->size());

    // A folder in its place cannot be read: Io, nothing moved.
    fs::create_directory(path);
    auto unreadable = history_load(path, keys);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
}  // namespace kelvo::history
