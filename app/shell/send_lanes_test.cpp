#include "app/shell/send_lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app::shell {
namespace {

// Sends `pushes` and drains as a shell does: whatever is ready first, else the
// next output. "oA1" is output of stream A, "mA1" a message of stream A (a
// session's event, a transfer's progress), "a1" an answer or a broadcast
// event, "x1" a message in order with everything. With `output_every`, output
// is taken after every n pushes (output already on its way while more comes).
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
        switch (p[0]) {
            case 'a':
                lanes.push(SendLane::Answer, p);
                break;
            case 'x':
                lanes.push(SendLane::InOrder, p);
                break;
            case 'm':
                lanes.push(SendLane::InOrder, p, static_cast<unsigned char>(p[1]));
                break;
            default:
                lanes.push(SendLane::Output, p, static_cast<unsigned char>(p[1]));
        }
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

TEST(SendLanes, OrderIsKeptWithinAStreamOnly) {
    struct Case {
        std::vector<std::string> pushes;
        std::size_t output_every;
        std::string order;
    };
    const std::vector<Case> cases = {
        // Output of A and B waits; a message of C, an answer and an event go
        // ahead of it, in the order they came.
        {{"oA1", "oB1", "oA2", "mC1", "a1", "a2", "oB2"}, 0, "mC1 a1 a2 oA1 oB1 oA2 oB2"},
        // A stream's message stays behind its own output and passes the others'.
        {{"oA1", "oB1", "mB1", "oA2"}, 0, "oA1 oB1 mB1 oA2"},
        {{"oA1", "mA1", "oA2", "mA2", "mA3", "oA3"}, 0, "oA1 mA1 oA2 mA2 mA3 oA3"},
        // An answer passes a message that waits behind output.
        {{"oA1", "mA1", "a1"}, 0, "a1 oA1 mA1"},
        // Progress of a download beside streaming output leaves at once, and
        // its answer after its last progress.
        {{"oA1", "oA2", "mC1", "oA3", "mC2", "a1"}, 0, "mC1 mC2 a1 oA1 oA2 oA3"},
        // Output already under way: what is ready goes out at the next turn.
        {{"oA1", "oA2", "oA3", "a1", "mB1", "oA4"}, 2, "oA1 a1 oA2 mB1 oA3 oA4"},
        {{"oA1", "mA1", "oB1", "mB1"}, 2, "oA1 mA1 oB1 mB1"},
        // A message in order with everything waits for all output before it,
        // and everything after it, answers too, waits for it.
        {{"oA1", "oB1", "x1", "a1", "mC1", "oA2"}, 0, "oA1 oB1 x1 a1 mC1 oA2"},
        {{"x1", "oA1", "a1"}, 0, "x1 a1 oA1"},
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
