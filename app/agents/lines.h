#pragma once
// The lines spoken on an agent's connection to the application's endpoint:
// Hello and Call from the agent, Answer back, and the endpoint file's record.
// The readers are strict: one value, an object in any order or an array of
// exactly the members, unknown members skipped, duplicates refused, nothing
// nested deeper than 127 levels (skipped members included).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/payload/agent_payloads.h"
#include "core/error/error.h"
#include "core/json/value.h"
#include "core/model/records.h"

namespace kelvo::app::agents {

#define KELVO_HELLO_FIELDS(X)                \
    X(std::string, token, "token", Required) \
    X(std::string, client, "client", Required)
KELVO_RECORD_STRUCT(Hello, KELVO_HELLO_FIELDS)

// `id` is the agent's own number for the call, only echoed back.
#define KELVO_CALL_FIELDS(X)               \
    X(std::uint64_t, id, "id", Required)   \
    X(std::string, tool, "tool", Required) \
    X(json::Value, arguments, "arguments", Required)
KELVO_RECORD_STRUCT(Call, KELVO_CALL_FIELDS)

using model::Endpoint;
using payload::Answer;

template <class T>
using LineRead = std::expected<T, JsonError>;

LineRead<Endpoint> endpoint_from_json(std::string_view text);
LineRead<Hello> hello_from_json(std::string_view text);
LineRead<Call> call_from_json(std::string_view text);
LineRead<Answer> answer_from_json(std::string_view text);

std::string endpoint_to_json(const Endpoint& endpoint);
std::string hello_to_json(const Hello& hello);
// Objects inside the arguments are written with their keys in byte order.
std::string call_to_json(const Call& call);

// Whether no array or object in the text lies deeper than `limit` levels, the
// outermost counting as one. Strings are stepped over, so brackets inside
// them do not count.
bool json_nesting_within(std::string_view text, std::size_t limit);

// The first `count` characters (code points) of a UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t count);

// Cuts a byte stream into lines at LF, dropping one CR before it. A line
// longer than the cap, or one that is not UTF-8, is a failure of the stream.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t cap) : cap_(cap) {}

    enum class Status : std::uint8_t { Line, More, TooLong, NotText };
    struct Next {
        Status status;
        std::string line;
    };

    void feed(std::string_view bytes) { pending_.append(bytes); }
    // The next whole line, or what stops the stream.
    Next next();
    // At the end of the stream: the last line without LF, when there is one.
    std::optional<Next> finish();

  private:
    Next take(std::size_t end, std::size_t skip);

    std::size_t cap_;
    std::string pending_;
    std::size_t scanned_ = 0;
};

}  // namespace kelvo::app::agents

KELVO_RECORD_TRAITS(kelvo::app::agents::Hello, "struct", "Hello", KELVO_HELLO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::agents::Call, "struct", "Call", KELVO_CALL_FIELDS)
