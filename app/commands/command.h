#pragma once
// How one command is described and run: its context values and arguments are
// read in the table's order (the first failure rejects the call with plain
// text), then its body runs and its result or Error becomes the one answer.
// The table (command_table.cpp) declares each command with these pieces.

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio.hpp>

#include "app/commands/arg_kinds.h"
#include "app/commands/arg_text.h"
#include "app/commands/key.h"
#include "app/payload/reply_json.h"
#include "app/runtime/task_runtime.h"
#include "app/shell/window_shell.h"
#include "core/error/error.h"

namespace kelvo::app {
namespace state {
class AppState;
}
namespace links {
class Pending;
}
namespace agents {
class Agents;
}
}  // namespace kelvo::app

namespace kelvo::app::commands {

using payload::JsonText;
using payload::result_json;

// The managed values the dispatcher hands to commands. `state` is set once by
// the set-up step; until then commands that need it are refused.
struct Services {
    std::atomic<state::AppState*> state{nullptr};
    links::Pending* pending = nullptr;
    agents::Agents* agents = nullptr;
    runtime::TaskRuntime* runtime = nullptr;
};

// One call being served.
struct Invocation {
    std::string_view command;
    const shell::Payload& payload;
    shell::WindowShell& shell;
    Services& services;
};

enum class CommandKind : std::uint8_t { Sync, Async };
enum class ParamClass : std::uint8_t { App, State, Agents, Pending, Argument, Runtime };

struct ParamInfo {
    ParamClass cls;
    std::string_view key;  // the argument's key, or the context's parameter name
    bool optional = false;
};

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    // Reads, runs the body and answers. `owner` keeps an asynchronous call alive
    // while a waiting body runs; synchronous commands pass none.
    void (*run)(const Invocation& call, shell::Reply& reply, std::shared_ptr<void> owner);
    std::span<const ParamInfo> params;
    // An asynchronous command read and started on the delivering thread, so
    // that what its body does before it first waits (a transfer registering
    // its cancel flag) is done before the next call is delivered.
    bool starts_at_delivery = false;
};

template <class T>
using Read = std::expected<T, std::string>;

// ---- context values -------------------------------------------------------

struct App {
    using Value = std::reference_wrapper<shell::WindowShell>;
    static constexpr ParamInfo info{ParamClass::App, "app"};
    static Read<Value> read(const Invocation& call) { return std::ref(call.shell); }
};

// The task runtime, for bodies that hand blocking work to its pool.
struct Runtime {
    using Value = std::reference_wrapper<runtime::TaskRuntime>;
    static constexpr ParamInfo info{ParamClass::Runtime, "runtime"};
    static Read<Value> read(const Invocation& call) { return std::ref(*call.services.runtime); }
};

template <class T, ParamClass C, Key Name>
struct Managed {
    using Value = std::reference_wrapper<T>;
    static constexpr ParamInfo info{C, Name.view()};
    static Read<Value> read(const Invocation& call);
};

using State = Managed<state::AppState, ParamClass::State, "state">;
using Agents = Managed<agents::Agents, ParamClass::Agents, "agents">;
using Pending = Managed<links::Pending, ParamClass::Pending, "pending">;

template <class T, ParamClass C, Key Name>
Read<std::reference_wrapper<T>> Managed<T, C, Name>::read(const Invocation& call) {
    T* value = nullptr;
    if constexpr (C == ParamClass::State)
        value = call.services.state.load(std::memory_order_acquire);
    else if constexpr (C == ParamClass::Agents)
        value = call.services.agents;
    else
        value = call.services.pending;
    if (!value) return std::unexpected(unmanaged_text(Name.view(), call.command));
    return std::ref(*value);
}

// ---- arguments ------------------------------------------------------------

template <Key K, class Kind>
struct Arg {
    using Value = typename Kind::Value;
    static constexpr ParamInfo info{ParamClass::Argument, K.view(), Kind::optional};

    static Read<Value> read(const Invocation& call) {
        constexpr std::string_view key = K.view();
        if (std::holds_alternative<shell::RawBytes>(call.payload))
            return std::unexpected(args_error(call.command, key, bytes_payload_reason(call.command, key)));
        // A payload that is not an object has no keys.
        const json::Value* member = std::get<json::Value>(call.payload).find(key);
        if (!member) {
            if constexpr (Kind::optional)
                return Value{};
            else
                return std::unexpected(args_error(call.command, key, missing_key_reason(call.command, key)));
        }
        auto value = Kind::decode(*member, DecodeEnv{call.shell});
        if (!value) {
            if (value.error().whole) return std::unexpected(std::move(value).error().text);
            return std::unexpected(args_error(call.command, key, value.error().text));
        }
        return std::move(*value);
    }
};

template <Key K>
using Text = Arg<K, kinds::Text>;
template <Key K>
using OptText = Arg<K, kinds::Optional<kinds::Text>>;
template <Key K>
using TextList = Arg<K, kinds::List<kinds::Text>>;
template <Key K>
using Path = Arg<K, kinds::PathText>;
template <Key K>
using PathList = Arg<K, kinds::List<kinds::PathText>>;
template <Key K>
using Bool = Arg<K, kinds::Bool>;
template <Key K>
using OptBool = Arg<K, kinds::Optional<kinds::Bool>>;
template <Key K>
using U16 = Arg<K, kinds::U16>;
template <Key K>
using U32 = Arg<K, kinds::U32>;
template <Key K>
using U64 = Arg<K, kinds::U64>;
template <Key K>
using Count = Arg<K, kinds::Count>;
template <Key K>
using Id = Arg<K, kinds::UuidText>;
template <Key K>
using OptId = Arg<K, kinds::Optional<kinds::UuidText>>;
template <Key K>
using IdList = Arg<K, kinds::List<kinds::UuidText>>;
template <Key K>
using OptU64List = Arg<K, kinds::Optional<kinds::List<kinds::U64>>>;
template <Key K>
using Json = Arg<K, kinds::AnyJson>;
// Free JSON the vault stores, within the nesting it can read back.
template <Key K>
using StoredJson = Arg<K, kinds::StoredJson>;
template <Key K>
using Chan = Arg<K, kinds::ChannelRef>;
template <Key K, Key R>
using Rec = Arg<K, kinds::Record<R>>;
template <Key K, Key R>
using OptRec = Arg<K, kinds::Optional<kinds::Record<R>>>;
template <Key K, Key R>
using RecList = Arg<K, kinds::List<kinds::Record<R>>>;
template <Key K>
using KeyKindArg = Arg<K, kinds::KeyKindName>;
template <Key K>
using ReplyArg = Arg<K, kinds::Reply>;

// ---- bodies ---------------------------------------------------------------

// A body that is a plain function of the decoded inputs.
template <auto F>
struct Fn {
    template <class... A>
    static auto call(A&&... inputs) {
        return F(std::forward<A>(inputs)...);
    }
};

// ---- running --------------------------------------------------------------

template <class R>
void answer(shell::Reply& reply, Result<R>&& result) {
    if (!result) {
        reply.reject(json::error_body_to_json(result.error()));
        return;
    }
    if constexpr (std::is_void_v<R>)
        reply.resolve("null");
    else
        reply.resolve(result_json(*result));
}

template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {};

// An asynchronous body may be a coroutine that waits without holding a worker.
// It is called before the wait is spawned, so a body that is not a coroutine
// itself does its first steps at once; `inputs` outlive the wait for a body
// that holds them by reference, and `owner` keeps the call (and with it the
// reply) alive until the answer is sent.
template <class Inputs, class Awaitable>
asio::awaitable<void> await_body(std::shared_ptr<void> owner, shell::Reply& reply,
                                 std::shared_ptr<Inputs> inputs, Awaitable body) {
    answer(reply, co_await std::move(body));
    inputs.reset();
    owner.reset();
}

template <class Body, class... P, std::size_t... I>
void run_body(const Invocation& call, shell::Reply& reply, std::shared_ptr<void> owner,
              std::index_sequence<I...>) {
    std::tuple<std::optional<typename P::Value>...> inputs;
    std::optional<std::string> failure;
    // Inputs are read one at a time in the table's order; the first failure
    // stops the reading and the body never runs.
    (
        [&] {
            if (failure) return;
            auto value = P::read(call);
            if (!value)
                failure = std::move(value).error();
            else
                std::get<I>(inputs).emplace(std::move(*value));
        }(),
        ...);
    if (failure) {
        reply.reject(json::Value(std::move(*failure)));
        return;
    }
    using Returned = decltype(Body::call(std::move(*std::get<I>(inputs))...));
    if constexpr (IsAwaitable<Returned>::value) {
        auto held = std::make_shared<decltype(inputs)>(std::move(inputs));
        Returned body = Body::call(std::move(*std::get<I>(*held))...);
        asio::co_spawn(call.services.runtime->io(),
                       await_body(std::move(owner), reply, std::move(held), std::move(body)), asio::detached);
    } else {
        answer(reply, Body::call(std::move(*std::get<I>(inputs))...));
    }
}

template <class Body, class... P>
void run(const Invocation& call, shell::Reply& reply, std::shared_ptr<void> owner) {
    run_body<Body, P...>(call, reply, std::move(owner), std::index_sequence_for<P...>{});
}

template <class... P>
inline constexpr std::array<ParamInfo, sizeof...(P)> param_infos{P::info...};

template <Key Name, class Body, class... P>
constexpr CommandEntry sync() {
    // A synchronous body runs to its end on the delivering thread.
    static_assert(!IsAwaitable<decltype(Body::call(std::declval<typename P::Value>()...))>::value);
    return {Name.view(), CommandKind::Sync, &run<Body, P...>, param_infos<P...>};
}

template <Key Name, class Body, class... P>
constexpr CommandEntry async() {
    return {Name.view(), CommandKind::Async, &run<Body, P...>, param_infos<P...>};
}

// An asynchronous command whose arguments are read, and whose body is begun,
// inside the delivery (a bad argument is answered there); only its waiting
// runs on the task runtime.
template <Key Name, class Body, class... P>
constexpr CommandEntry async_at_delivery() {
    return {Name.view(), CommandKind::Async, &run<Body, P...>, param_infos<P...>, true};
}

}  // namespace kelvo::app::commands
