#include "app/shell/send_lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app::shell {
namespace {

// Sends `pushes` ("a1" an answer, "m1" an in-order message, "o1" output) and
// drains as a shell does: whatever is ready first, else the next output.
// With `output_every`, output is taken after every n pushes (output already on
// its way while more comes).
std::string sent(const std::vector<std::string>& pushes, std::size_t output_every = 0) {
    SendLanes<std::string> lanes;
    std::string out;
    auto drain_ready = [&] {
        for (auto& item : lanes.ready()) out += item + " ";
        lanes.ready().clear();
    };
    auto drain_all = [&] {
        for (drain_ready(); lanes.has_output(); drain_ready()) out += lanes.take_output() + " ";
    };
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        const auto& p = pushes[i];
        const SendLane lane = p[0] == 'a'   ? SendLane::Answer
                              : p[0] == 'm' ? SendLane::InOrder
                                            : SendLane::Output;
        lanes.push(lane, p);
        if (output_every && (i + 1) % output_every == 0) {
            drain_ready();
            if (lanes.has_output()) out += lanes.take_output() + " ";
        }
    }
    drain_all();
    EXPECT_TRUE(lanes.empty());
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(SendLanes, AnswersPassWaitingOutputAndNothingElseMoves) {
    struct Case {
        std::vector<std::string> pushes;
        std::size_t output_every;
        std::string order;
    };
    const std::vector<Case> cases = {
        // Answers go ahead of output that waits.
        {{"o1", "o2", "a1", "o3", "a2"}, 0, "a1 a2 o1 o2 o3"},
        // A channel message stays behind the output before it, and an answer
        // that follows it passes neither.
        {{"o1", "m1", "a1", "o2"}, 0, "o1 m1 a1 o2"},
        {{"m1", "o1", "a1"}, 0, "m1 a1 o1"},
        {{"a1", "m1", "m2", "o1"}, 0, "a1 m1 m2 o1"},
        // Held behind output twice over.
        {{"o1", "m1", "o2", "m2", "a1", "o3"}, 0, "o1 m1 o2 m2 a1 o3"},
        // Output already under way: the answer goes out at the next turn.
        {{"o1", "o2", "o3", "a1", "o4"}, 2, "o1 a1 o2 o3 o4"},
        {{}, 0, ""},
    };
    for (const auto& c : cases) {
        std::string pushes;
        for (const auto& p : c.pushes) pushes += p + " ";
        EXPECT_EQ(sent(c.pushes, c.output_every), c.order) << pushes;
    }
}

}  // namespace
}  // namespace kelvo::app::shell
