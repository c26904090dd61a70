/*
 * Turns the records that pass between agents and the endpoint into JSON and back, and cuts a byte
 * stream into lines. Reading measures the nesting of the whole text first, then parses one record
 * and checks that the text ends there; writing appends to a fresh string. The splitter keeps
 * unfinished bytes between calls: next() is called until it reports More, and finish() then hands
 * out what is left once the stream has ended.
 */
#include "app/agents/lines.h"

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/model/codec_text.h"
#include "core/model/codec_write.h"
#include "core/text/utf8.h"

namespace kelvo::app::agents {

namespace {

// The record, counting as one level, and 126 inside it.
constexpr std::size_t nesting_limit = 127;

template <class T>
LineRead<T> read_line_record(std::string_view text) {
    // The pull reader steps over unknown members without counting their
    // depth, so the whole text is measured first.
    if (!json_nesting_within(text, nesting_limit))
        return std::unexpected(JsonError{std::string(json::syntax::recursion_limit)});
    json::Reader in(text);
    T value = TRY(model::codec::from_text<T>(in));
    TRY(in.end());
    return value;
}

template <class T>
std::string record_text(const T& record) {
    std::string out;
    model::codec::put(out, record);
    return out;
}

}  // namespace

LineRead<Endpoint> endpoint_from_json(std::string_view text) {
    return read_line_record<Endpoint>(text);
}
LineRead<Hello> hello_from_json(std::string_view text) {
    return read_line_record<Hello>(text);
}
LineRead<Call> call_from_json(std::string_view text) {
    return read_line_record<Call>(text);
}
LineRead<Answer> answer_from_json(std::string_view text) {
    return read_line_record<Answer>(text);
}

std::string endpoint_to_json(const Endpoint& endpoint) {
    return record_text(endpoint);
}
std::string hello_to_json(const Hello& hello) {
    return record_text(hello);
}
std::string call_to_json(const Call& call) {
    return record_text(call);
}

// Counts open brackets outside strings and checks no syntax: a stray closer at depth 0 is ignored.
// With a limit of 2, "[[1]]" passes and "[[[" fails at its third bracket.
bool json_nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Counts code points, not bytes, so no character is split: 60 two-byte letters at a count of 60
// stay whole at 120 bytes.
std::string truncate_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < count; ++chars) {
        ++end;
        // Continuation bytes belong to the character before.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

LineSplitter::Next LineSplitter::take(std::size_t end, std::size_t skip) {
    std::size_t length = end;
    if (length > 0 && pending_[length - 1] == '\r') --length;
    std::string line = pending_.substr(0, length);
    pending_.erase(0, end + skip);
    // What remains has moved to the front and has not been searched for an LF yet.
    scanned_ = 0;
    // The bytes are already gone from the buffer, so the next call goes on with the following
    // line.
    if (!text::utf8_valid(line)) return {Status::NotText, {}};
    return {Status::Line, std::move(line)};
}

LineSplitter::Next LineSplitter::next() {
    auto lf = pending_.find('\n', scanned_);
    if (lf == std::string::npos) {
        scanned_ = pending_.size();
        // The CR that may still come before the LF does not count.
        if (pending_.size() > cap_ + 1) return {Status::TooLong, {}};
        return {Status::More, {}};
    }
    std::size_t length = lf > 0 && pending_[lf - 1] == '\r' ? lf - 1 : lf;
    // The line stays in the buffer, so each further call reports TooLong again.
    if (length > cap_) return {Status::TooLong, {}};
    return take(lf, 1);
}

std::optional<LineSplitter::Next> LineSplitter::finish() {
    if (pending_.empty()) return std::nullopt;
    if (pending_.size() > cap_) return Next{Status::TooLong, {}};
    return take(pending_.size(), 0);
}

}  // namespace kelvo::app::agents
