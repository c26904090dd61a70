#pragma once
// The order in which what a shell sends leaves for the page. Order is kept
// within one stream only (a channel, or a session's output with its events):
// a stream's message waits for that stream's output sent before it (a
// session's closing event comes after its last output), and nothing else.
// Answers, broadcast events and the messages of streams with no output
// waiting go ahead of all waiting output, so a command answers, a session
// connects and a transfer reports at once while many tabs stream. Output of
// all streams leaves in the order it came.

#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>

namespace kelvo::app::shell {

enum class SendLane {
    Answer,   // call answers and broadcast events: pass everything that waits
    InOrder,  // a stream's messages: after that stream's output sent before them
    Output,   // terminal output: may be passed by anything but its stream's past
};

// Not thread-safe: the shell that owns it guards it.
template <class Item>
class SendLanes {
  public:
    // Names the stream a message keeps its order in (a channel id).
    using Stream = std::uint64_t;
    // A message in order with everything: it waits for all output before it,
    // and all that is sent after it waits for it (a socket's last frame).
    static constexpr Stream all_streams = std::numeric_limits<Stream>::max();

    void push(SendLane lane, Item item, Stream stream = all_streams) {
        if (!held_.empty()) {
            held_.push_back({lane, stream, std::move(item)});
            return;
        }
        switch (lane) {
            case SendLane::Answer:
                ready_.push_back(std::move(item));
                break;
            case SendLane::InOrder:
                if (stream == all_streams) {
                    if (output_.empty()) {
                        ready_.push_back(std::move(item));
                    } else {
                        held_.push_back({lane, stream, std::move(item)});
                        held_until_ = output_.size();
                    }
                    break;
                }
                if (auto it = streams_.find(stream); it != streams_.end())
                    it->second.behind.emplace_back(it->second.pushed, std::move(item));
                else
                    ready_.push_back(std::move(item));
                break;
            case SendLane::Output:
                output_.emplace_back(stream, std::move(item));
                ++streams_[stream].pushed;
                break;
        }
    }

    // What may go now, in order, ahead of any output.
    std::deque<Item>& ready() { return ready_; }

    bool has_output() const { return !output_.empty(); }
    // The stream of the next piece of output (has_output() must hold).
    Stream next_output_stream() const { return output_.front().first; }

    // The next piece of output (has_output() must hold). What waited behind
    // it is ready once nothing of its stream before it is left.
    Item take_output() {
        auto [stream, item] = std::move(output_.front());
        output_.pop_front();
        auto it = streams_.find(stream);
        auto& state = it->second;
        ++state.taken;
        while (!state.behind.empty() && state.behind.front().first <= state.taken) {
            ready_.push_back(std::move(state.behind.front().second));
            state.behind.pop_front();
        }
        if (state.taken == state.pushed) streams_.erase(it);
        if (!held_.empty() && --held_until_ == 0) {
            auto held = std::move(held_);
            held_.clear();
            for (auto& waiting : held) push(waiting.lane, std::move(waiting.item), waiting.stream);
        }
        return std::move(item);
    }

    bool empty() const { return ready_.empty() && output_.empty() && held_.empty(); }

    void clear() {
        ready_.clear();
        output_.clear();
        streams_.clear();
        held_.clear();
        held_until_ = 0;
    }

  private:
    // A stream with output waiting: how much it has sent and how much has
    // left, and its messages, each with the count that must leave before it.
    struct StreamState {
        std::uint64_t pushed = 0;
        std::uint64_t taken = 0;
        std::deque<std::pair<std::uint64_t, Item>> behind;
    };
    struct Held {
        SendLane lane;
        Stream stream;
        Item item;
    };

    std::deque<Item> ready_;
    std::deque<std::pair<Stream, Item>> output_;
    std::unordered_map<Stream, StreamState> streams_;
    // Behind a message in order with everything: all sent after it, until
    // the output before it (held_until_ pieces) has gone.
    std::deque<Held> held_;
    std::size_t held_until_ = 0;
};

}  // namespace kelvo::app::shell
