/*
 * Serves JSON-RPC over standard input and output: a reading loop cuts the input into lines, and
 * each line is parsed and dispatched on its method. Pings, the handshake, the tool list and
 * refusals are answered on the reading thread, while a tools/call that passes its schema check
 * gets a detached thread, so its reply may come after those to later requests. One tool table is
 * both what clients are shown and what arguments are checked against. The threads share one
 * BridgeState and one Output, which stay allocated until the process ends, and the Output's lock
 * keeps reply lines whole.
 */
#include "app/agents/mcp_server.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/agents/bridge.h"
#include "app/agents/lines.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/version.h"

namespace kelvo::app::agents {

const std::string_view mcp_instructions =
    "Kelvo is the user's SSH client. These tools reach only the terminal tabs the user has opened to agents "
    "in "
    "Kelvo (the robot button in a tab's toolbar), each either to be read or also to be typed into. Start "
    "with "
    "list_terminals. Commands run in the user's own live session, as the user: they are visible to them, and "
    "they "
    "act on real servers, so be careful with anything that changes or deletes. Prefer run_command for "
    "ordinary "
    "commands; use send_input for answering prompts, pressing keys (\\u0003 is Ctrl+C) or working in "
    "full-screen "
    "programs, then read_terminal.";

namespace {

using json::Array;
using json::Object;
using json::Value;

// The answer when the client names no version or one not listed below: "2024-11-05" is echoed
// back, "2023-01-01" gets this one.
constexpr std::string_view protocol_fallback = "2025-06-18";
constexpr std::array<std::string_view, 3> protocols{"2024-11-05", "2025-03-26", "2025-06-18"};

Value terminal_property() {
    return Object{{"type", "string"}, {"description", "The terminal's id, as list_terminals gives it."}};
}

// With no `required` list the schema has no such member, and tool_call_refused then skips that
// check.
Value tool(std::string_view name, std::string_view title, std::string_view description, Object properties,
           std::optional<Array> required, Object annotations) {
    Object schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (required) schema.emplace("required", std::move(*required));
    return Object{{"name", name},
                  {"title", title},
                  {"description", description},
                  {"inputSchema", std::move(schema)},
                  {"annotations", std::move(annotations)}};
}

// Standard output, one whole line at a time.
class Output {
  public:
    void write(const Value& message) {
        // Built before the lock is taken, so a large message does not hold up the other threads
        // while it is turned into text.
        std::string line = json::write_compact(message);
        line += '\n';
        std::lock_guard lock(mutex_);
        // A failed write loses this message; the server goes on.
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Standard output to a pipe is fully buffered, so without the flush a client could wait
        // for a reply that is still in this process.
        std::fflush(stdout);
    }

    // The end of the mode: the lock is kept for good, so a tool thread still
    // writing finishes its line and none starts another before the process ends.
    void close() {
        // Locked without a guard, so nothing releases it. This must be the closing thread's last
        // use of the object: the mutex is not recursive, and locking it again there is undefined
        // behaviour.
        mutex_.lock();
        std::fflush(stdout);
    }

  private:
    // Still locked when the process ends, which is one reason the Output is never destroyed:
    // destroying a locked mutex is undefined behaviour.
    std::mutex mutex_;
};

// Tests a value against a JSON Schema type name. A name not handled here admits every value, so a
// new type used in agent_tools needs its own line to be enforced.
bool has_type(const Value& value, std::string_view type) {
    if (type == "string") return value.is_string();
    // A float with no fraction counts as an integer: 5.0 fits, 5.5 does not. Infinity equals its
    // own truncation, hence the finite test.
    if (type == "integer")
        return value.type() == Value::Type::UInt || value.type() == Value::Type::Int ||
               (value.type() == Value::Type::Float && std::isfinite(value.as_float()) &&
                std::trunc(value.as_float()) == value.as_float());
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_bool();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "null") return value.is_null();
    return true;
}

// The value must be a number, since whatever is neither UInt nor Int is read as a float. Integers
// beyond 2^53 may be rounded, which cannot change a comparison with bounds as small as those in
// agent_tools.
double number_of(const Value& value) {
    switch (value.type()) {
        case Value::Type::UInt:
            return static_cast<double>(value.as_uint());
        case Value::Type::Int:
            return static_cast<double>(value.as_int());
        default:
            return value.as_float();
    }
}

// Why one argument does not fit its property's schema; none when it fits.
std::optional<std::string> property_refused(const std::string& key, const Value& schema, const Value& value) {
    if (const Value* type = schema.find("type");
        type && type->is_string() && !has_type(value, type->as_string()))
        return fmt::format("\"{}\" must be of type {}", key, type->as_string());
    // Bounds apply to numbers only, and number_of must not be given anything else.
    if (!value.is_number()) return std::nullopt;
    // Both bounds are inclusive. For "lines", with 1 and 5000, the value 0 is refused with "must
    // be at least 1", 1 and 5000 pass, and 5001 is refused.
    if (const Value* least = schema.find("minimum"); least && number_of(value) < number_of(*least))
        return fmt::format("\"{}\" must be at least {}", key, json::write_compact(*least));
    if (const Value* most = schema.find("maximum"); most && number_of(value) > number_of(*most))
        return fmt::format("\"{}\" must be at most {}", key, json::write_compact(*most));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> tool_call_refused(std::string_view name, const Value& arguments) {
    // Held in a local until the function returns, because `schema` points into it.
    const Value tools = agent_tools();
    const Value* schema = nullptr;
    for (const auto& tool : tools.as_array())
        if (tool.find("name")->as_string() == name) schema = tool.find("inputSchema");
    if (!schema) return fmt::format("Unknown tool: {}", name);
    auto refused = [&](const std::string& why) {
        return fmt::format("Invalid arguments for tool {}: {}", name, why);
    };
    if (!arguments.is_object()) return refused("the arguments must be an object");
    // Only presence is checked here. A required "terminal" given as null passes this step and is
    // refused by the type check below.
    if (const Value* required = schema->find("required"))
        for (const auto& key : required->as_array())
            if (!arguments.find(key.as_string()))
                return refused(fmt::format("\"{}\" is required", key.as_string()));
    // Members the schema does not name are left for the tool to ignore.
    for (const auto& [key, property] : schema->find("properties")->as_object())
        if (const Value* value = arguments.find(key))
            if (auto why = property_refused(key, property, *value)) return refused(*why);
    return std::nullopt;
}

namespace {

Value result_reply(Value id, Value result) {
    return Object{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

// The codes used in this file are JSON-RPC's own: -32700 for a line that does not parse, -32601
// for an unknown method, -32602 for arguments that are refused.
Value error_reply(Value id, int code, std::string message) {
    return Object{{"jsonrpc", "2.0"},
                  {"id", std::move(id)},
                  {"error", Object{{"code", code}, {"message", std::move(message)}}}};
}

Value initialize_result(const Value& params) {
    std::string_view version = protocol_fallback;
    if (const Value* asked = params.find("protocolVersion"); asked && asked->is_string()) {
        for (auto known : protocols)
            if (asked->as_string() == known) version = known;
    }
    // `listChanged` is false because agent_tools gives the same list for the life of the process,
    // so there is no change to announce.
    return Object{{"protocolVersion", version},
                  {"capabilities", Object{{"tools", Object{{"listChanged", false}}}}},
                  {"serverInfo",
                   Object{{"name", "kelvo"}, {"title", "Kelvo"}, {"version", std::string(kelvo::version)}}},
                  {"instructions", mcp_instructions}};
}

// Runs on its own detached thread. The call's data comes by value because the request it was read
// from may be gone by now; `state` and `output` may be references because neither is ever
// destroyed.
void mcp_tool_thread(std::string name, Value arguments, Value id, BridgeState& state, Output& output) {
    Answer answer = mcp_relay_call(state, std::move(name), std::move(arguments));
    Value content = Array{Value(Object{{"type", "text"}, {"text", std::move(answer.text)}})};
    // Tool failures are results, never protocol errors.
    output.write(
        result_reply(std::move(id), Object{{"content", std::move(content)}, {"isError", answer.error}}));
}

// Called only from the reading loop, so requests are taken up one at a time and in order. Clients
// match replies to requests by id, not by position.
void serve_line(std::string_view line, BridgeState& state, Output& output) {
    auto parsed = json::parse_value(line);
    if (!parsed) {
        output.write(error_reply(Value(), -32700, "Parse error"));
        return;
    }
    Value& message = *parsed;
    // Notifications, batches and empty objects get no reply.
    if (!message.is_object() || message.as_object().empty()) return;
    // Without an "id" the line is dropped whatever its method, so an "initialize" sent that way
    // does not start the connect thread either.
    const Value* id = message.find("id");
    if (!id) return;
    // Stays empty when the method is missing or not a string, and so ends in the "Method not
    // found" reply.
    std::string method;
    if (const Value* given = message.find("method"); given && given->is_string()) method = given->as_string();
    Value params;
    if (const Value* given = message.find("params")) params = *given;

    if (method == "ping") {
        output.write(result_reply(*id, Object{}));
    } else if (method == "initialize") {
        if (const Value* info = params.find("clientInfo")) {
            if (const Value* name = info->find("name"); name && name->is_string()) {
                // `client` is shared with other threads, hence the mutex. It is set before the
                // first connect thread starts, so the name is already there for it.
                std::lock_guard lock(state.client_mutex);
                state.client = name->as_string();
            }
        }
        // `exchange` returns the earlier value, so only the first initialize starts the thread; a
        // repeated one is still answered. The reply below does not wait for the connection.
        if (!state.connect_started.exchange(true))
            std::thread([&state] { mcp_connect_thread(state); }).detach();
        output.write(result_reply(*id, initialize_result(params)));
    } else if (method == "tools/list") {
        output.write(result_reply(*id, Object{{"tools", agent_tools()}}));
    } else if (method == "tools/call") {
        std::string name;
        if (const Value* given = params.find("name"); given && given->is_string()) name = given->as_string();
        // Absent or null arguments count as an empty object, so list_terminals can be called
        // without any.
        Value arguments = Object{};
        if (const Value* given = params.find("arguments"); given && !given->is_null()) arguments = *given;
        // A call its tool's schema refuses is the client's error, answered
        // here; only a failure while the tool runs is a result.
        if (auto refused = tool_call_refused(name, arguments)) {
            output.write(error_reply(*id, -32602, std::move(*refused)));
            return;
        }
        // One thread per call keeps the loop reading: a run_command may ask for 600 seconds, and a
        // ping must be answered meanwhile. The id is copied because `message` dies when this
        // function returns, and `mutable` lets the captures be moved out.
        std::thread([name = std::move(name), arguments = std::move(arguments), id = *id, &state,
                     &output]() mutable {
            mcp_tool_thread(std::move(name), std::move(arguments), std::move(id), state, output);
        }).detach();
    } else {
        output.write(error_reply(*id, -32601, "Method not found: " + method));
    }
}

}  // namespace

// tool_call_refused enforces "type", "required", "minimum" and "maximum" from these schemas. Any
// other schema keyword added here would be shown to clients but not checked.
Value agent_tools() {
    Array tools;
    tools.push_back(
        tool("list_terminals", "List terminals",
             "Lists the Kelvo terminal tabs the user has opened to agents: id, title, server, whether "
             "connected, the access given (read, or read and type) and the working directory.",
             Object{}, std::nullopt, Object{{"readOnlyHint", true}}));
    // The bounds repeat the figures in the description, so change them together. The default of
    // 100 is only described here: a call without "lines" is relayed without it.
    tools.push_back(tool(
        "read_terminal", "Read terminal",
        "Returns the text of a terminal: its last lines, scrollback included, as the user sees them.",
        Object{{"terminal", terminal_property()},
               {"lines",
                Object{{"type", "integer"},
                       {"description", "How many of the last lines to return (default 100, at most 5000)."},
                       {"minimum", 1},
                       {"maximum", 5000}}}},
        Array{"terminal"}, Object{{"readOnlyHint", true}}));
    tools.push_back(tool(
        "run_command", "Run command",
        "Types a shell command into a terminal and presses Enter, waits until the shell's prompt is back, "
        "and returns "
        "what the command printed. Needs the access to type. If the command is still running when the time "
        "is up, "
        "says so and returns what it has printed so far; it keeps running (stop it with send_input \\u0003).",
        Object{{"terminal", terminal_property()},
               {"command", Object{{"type", "string"}, {"description", "The command line to run."}}},
               {"timeout_seconds",
                Object{{"type", "integer"},
                       {"description", "How long to wait for it to finish (default 60, at most 600)."},
                       {"minimum", 1},
                       {"maximum", 600}}}},
        Array{"terminal", "command"}, Object{{"destructiveHint", true}, {"openWorldHint", true}}));
    tools.push_back(tool("send_input", "Send input",
                         "Types text into a terminal exactly as given, as keys pressed: nothing is added, so "
                         "end it with \\r to press "
                         "Enter. Control keys are characters: \\u0003 is Ctrl+C, \\u0004 Ctrl+D, \\u001b "
                         "Escape, \\u001b[A the up "
                         "arrow. Needs the access to type. Returns the terminal's last lines a moment later.",
                         Object{{"terminal", terminal_property()},
                                {"text", Object{{"type", "string"}, {"description", "What to type."}}}},
                         Array{"terminal", "text"},
                         Object{{"destructiveHint", true}, {"openWorldHint", true}}));
    return tools;
}

// Alternates between draining the complete lines already held and reading more input, and serves
// each line before taking the next.
void mcp_server() {
    // A client that went away must not end the process through a write.
    std::signal(SIGPIPE, SIG_IGN);
    // Shared by the detached threads, which outlive this function until the
    // process ends: never destroyed.
    auto* state = new BridgeState();
    auto* output = new Output();
    LineSplitter split(std::numeric_limits<std::size_t>::max() / 2);
    std::array<char, 8192> buffer{};
    // Closes the output on every return path below. A tool call still running by then gets no
    // reply, as its thread stops at the lock.
    struct Closing {
        Output* output;
        ~Closing() { output->close(); }
    } closing{output};
    for (;;) {
        auto next = split.next();
        if (next.status == LineSplitter::Status::Line) {
            serve_line(next.line, *state, *output);
            continue;
        }
        // Any status other than Line or More ends the mode.
        if (next.status != LineSplitter::Status::More) return;
        // `read` returns as soon as some bytes are there, where `fread` would wait to fill the
        // buffer and leave a short request unanswered. A chunk may hold several lines or part of
        // one.
        auto n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // At a proper end of input a last line without its LF is still served; after a read
            // error it is dropped.
            if (n == 0)
                if (auto last = split.finish(); last && last->status == LineSplitter::Status::Line)
                    serve_line(last->line, *state, *output);
            return;
        }
        split.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace kelvo::app::agents
