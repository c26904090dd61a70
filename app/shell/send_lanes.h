#pragma once
// The order in which what a shell sends leaves for the page. Answers and
// events go ahead of terminal output that still waits, so a command answers
// at once while many tabs stream. Nothing else changes places: channel
// messages keep their order with the output (a session's closing event comes
// after its last output), and answers never pass a channel message (a
// transfer's last progress comes before its answer).

#include <deque>
#include <utility>

namespace kelvo::app::shell {

enum class SendLane {
    Answer,   // call answers and broadcast events: may pass output that waits
    InOrder,  // channel messages and the rest: after everything sent before them
    Output,   // terminal output: may be passed by answers
};

// Not thread-safe: the shell that owns it guards it.
template <class Item>
class SendLanes {
  public:
    void push(SendLane lane, Item item) {
        if (!held_.empty()) {
            held_.emplace_back(lane, std::move(item));
            return;
        }
        switch (lane) {
            case SendLane::Answer:
                ready_.push_back(std::move(item));
                break;
            case SendLane::InOrder:
                // Waits for the output before it, and holds whatever comes next.
                if (output_.empty())
                    ready_.push_back(std::move(item));
                else
                    held_.emplace_back(lane, std::move(item));
                break;
            case SendLane::Output:
                output_.push_back(std::move(item));
                break;
        }
    }

    // What may go now, in order, ahead of any output.
    std::deque<Item>& ready() { return ready_; }

    bool has_output() const { return !output_.empty(); }

    // The next piece of output (has_output() must hold). Once the last is
    // taken, what waited behind it is placed again.
    Item take_output() {
        Item item = std::move(output_.front());
        output_.pop_front();
        if (output_.empty()) {
            auto held = std::move(held_);
            held_.clear();
            for (auto& [lane, waiting] : held) push(lane, std::move(waiting));
        }
        return item;
    }

    bool empty() const { return ready_.empty() && output_.empty() && held_.empty(); }

    void clear() {
        ready_.clear();
        output_.clear();
        held_.clear();
    }

  private:
    std::deque<Item> ready_;
    std::deque<Item> output_;
    std::deque<std::pair<SendLane, Item>> held_;
};

}  // namespace kelvo::app::shell
