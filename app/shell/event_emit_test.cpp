#include "app/shell/event_emit.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "tests/fake_window_shell.h"
#include "tests/golden.h"

namespace kelvo::app::shell {
namespace {

using namespace payload;

// Payloads of each event, named by what sets them apart; one overload per
// event in the table, so an event added without one does not build.
template <class P>
using Samples = std::vector<std::pair<std::string, P>>;

Samples<NoPayload> samples(VaultChanged) {
    return {{"", {}}};
}
Samples<NoPayload> samples(LinkArrived) {
    return {{"", {}}};
}
Samples<std::string> samples(MenuChosen) {
    return {{"", "open-settings"}};
}
Samples<WindowSize> samples(WindowResized) {
    return {{"", {2560, 1440}}};
}
Samples<DropReport> samples(FileDrag) {
    return {{"", {"drop", std::vector<std::string>{"/home/u/a b.txt", "/home/u/dir"}, DropPosition{120, -4}}},
            {"enter_without_paths", {"enter", std::vector<std::string>{}, DropPosition{0, 0}}},
            {"leave", {"leave", std::nullopt, std::nullopt}}};
}
Samples<AgentClients> samples(AgentClientsChanged) {
    return {{"", {{"claude", 1700000000123}, {"codex", std::nullopt}}}, {"none", {}}};
}
Samples<AgentCall> samples(AgentCallArrived) {
    return {{"",
             {json::Value(json::Object{{"tab", json::Value("t1")}, {"command", json::Value("ls -la")}}),
              "claude", 7, "run_command"}}};
}

// The events as the page gets them: one payload of every event in the table.
TEST(EventTable, EveryEventMatchesTheSharedGoldenFile) {
    testing::FakeWindowShell shell;
    std::vector<std::string> names;
    for_each_event([&](auto event) {
        using E = decltype(event);
        for (const auto& [variant, sample] : samples(event)) {
            ASSERT_TRUE(event_emit<E>(shell, sample));
            names.push_back(variant.empty() ? std::string(E::name) : std::string(E::name) + ":" + variant);
        }
    });
    const auto events = shell.events();
    ASSERT_EQ(events.size(), names.size());
    kelvo::testing::GoldenCases golden;
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, names[i].substr(0, names[i].find(':')));
        golden.emplace_back(names[i], json::write_compact(events[i].payload));
    }
    EXPECT_TRUE(kelvo::testing::golden_matches("payloads/events.json", golden));
}

}  // namespace
}  // namespace kelvo::app::shell
