/*
 * Turns key requests into work and hands it on. Generating and importing share one path: each
 * packs its inputs into a callable yielding a key record or an error, and key_store runs it, adds
 * the record to the state and answers with the resulting view as JSON. Installing looks up its
 * target first, then starts the task and registers a session whose handle and message receiver
 * belong to it, so the caller gets a session id instead of a record.
 */
#include "app/commands/key_bodies.h"

#include <functional>
#include <memory>
#include <utility>

#include "app/runtime/blocking.h"
#include "app/sessions/key_install_task.h"
#include "app/sessions/session_message.h"
#include "app/sessions/session_register.h"
#include "app/sessions/ssh_session.h"
#include "app/state/plans.h"
#include "app/state/session_registry.h"
#include "app/state/vault_ops.h"
#include "core/error/secret_bytes.h"
#include "core/keys/key_material.h"
#include "core/vault/views.h"

namespace kelvo::app::commands {

namespace {

using KeyWork = std::function<Result<model::SshKey>()>;

// Waits for the key work on the blocking pool, then stores the record; the
// vault lock is taken only after the work.
asio::awaitable<Result<JsonText>> key_store(asio::thread_pool& blocking, state::AppState& state,
                                            KeyWork work) {
    // Two results are nested here: the outer one tells whether the pool ran the job, the inner one
    // is the key work's own answer.
    auto done = co_await runtime::on_blocking<Result<model::SshKey>>(blocking, std::move(work));
    if (!done) co_return std::unexpected(Error::key(runtime::background_task_failed));
    if (!*done) co_return std::unexpected(std::move(*done).error());
    // Both layers must be checked before the double dereference, and a failure in either leaves
    // the state untouched.
    auto view = state::state_key_add(state, std::move(**done));
    if (!view) co_return std::unexpected(std::move(view).error());
    co_return JsonText{vault::ipc_key_view_to_json(*view)};
}

KeyWork generate_work(model::KeyKind kind, std::string label) {
    // The label is captured by value because the callable runs on another thread after this
    // function has returned.
    return [kind, label = std::move(label)] { return keys::key_generate_pair(kind, label); };
}

KeyWork import_work(std::string text, std::optional<std::string> passphrase, bool save_passphrase,
                    std::string label) {
    // The work owns the only copies of the text and the passphrase and wipes
    // them when it is dropped.
    struct Secrets {
        std::string text;
        std::optional<std::string> passphrase;
        ~Secrets() {
            secret_wipe(text);
            if (passphrase) secret_wipe(*passphrase);
        }
    };
    // std::function needs a copyable callable, so the secrets sit behind a shared pointer: copies
    // of the work share one Secrets, and the wipe runs once, when the last copy goes.
    auto secrets = std::make_shared<Secrets>();
    secrets->text = std::move(text);
    secrets->passphrase = std::move(passphrase);
    return [secrets, save_passphrase, label = std::move(label)] {
        std::optional<std::string_view> typed;
        // No passphrase and an empty one stay distinct: the first leaves `typed` unset, the second
        // passes an empty view. The view points into `secrets`, which the callable keeps alive
        // during the call.
        if (secrets->passphrase) typed = *secrets->passphrase;
        return keys::key_import_text(secrets->text, typed, save_passphrase, label);
    };
}

Result<std::uint64_t> key_install_begin(shell::WindowShell& app, state::AppState& state,
                                        asio::any_io_executor executor, const model::Uuid& key_id,
                                        const model::Uuid& host_id, shell::Channel events) {
    // A failed lookup returns here, before a channel, task or session exists.
    auto plan = TRY(state::state_key_install_target(state, host_id, key_id));
    auto channel = sessions::message_channel();
    auto started = sessions::key_install_start(sessions::key_install_request_of(plan), state.known_hosts(),
                                               std::move(channel.sender));
    auto handle = std::make_shared<state::SessionHandle>();
    handle->terminal = std::move(started.terminal);
    handle->prompts = std::move(started.shared);
    return sessions::session_register(
        state, std::move(executor), std::move(handle), std::move(channel.receiver),
        sessions::TerminalChannels{std::move(events), shell::Channel()}, [&](std::uint64_t) {
            sessions::PumpHooks hooks;
            hooks.remember = sessions::remember_hook(app, state, host_id);
            return hooks;
        });
}

}  // namespace

asio::awaitable<Result<JsonText>> key_generate(runtime::TaskRuntime& runtime, state::AppState& state,
                                               model::KeyKind kind, std::string label) {
    // Not a coroutine itself: the work is built at the call, and key_store starts when its
    // awaitable is awaited. It holds the pool and the state by reference, so both must outlive it.
    return key_store(runtime.blocking(), state, generate_work(kind, std::move(label)));
}

asio::awaitable<Result<JsonText>> key_import(runtime::TaskRuntime& runtime, state::AppState& state,
                                             std::string text, std::optional<std::string> passphrase,
                                             bool save_passphrase, std::string label) {
    return key_store(runtime.blocking(), state,
                     import_work(std::move(text), std::move(passphrase), save_passphrase, std::move(label)));
}

asio::awaitable<Result<std::uint64_t>> key_install(shell::WindowShell& app, state::AppState& state,
                                                   model::Uuid key_id, model::Uuid host_id,
                                                   shell::Channel events) {
    // The session is registered on the executor this coroutine runs on. The ids are taken by
    // value, so they live in the coroutine's frame while key_install_begin refers to them.
    auto executor = co_await asio::this_coro::executor;
    co_return key_install_begin(app, state, std::move(executor), key_id, host_id, std::move(events));
}

}  // namespace kelvo::app::commands
