/*
 * Makes a new SSH key or imports one from text, adds it to the vault and answers with the stored
 * key's view as JSON. Each command packs its arguments into deferred work and hands it to one
 * shared coroutine, which runs it on the blocking pool. The state is touched only if that work
 * yields a key.
 */
#include "app/catalogue/key_commands.h"

#include <functional>
#include <memory>
#include <utility>

#include "app/runtime/blocking.h"
#include "app/state/vault_ops.h"
#include "core/error/secret_bytes.h"
#include "core/keys/key_material.h"
#include "core/vault/views.h"

namespace kelvo::app::catalogue {

namespace {

using KeyWork = std::function<Result<model::SshKey>()>;

// Waits for the key work on the blocking pool, then stores the record; the
// vault lock is taken only after the work.
asio::awaitable<Result<JsonText>> key_store(asio::thread_pool& blocking, state::AppState& state,
                                            KeyWork work) {
    auto done = co_await runtime::on_blocking<Result<model::SshKey>>(blocking, std::move(work));
    // Two results are nested: the outer one fails when the background task itself did, the inner
    // one carries the key work's own error.
    if (!done) co_return std::unexpected(Error::key(runtime::background_task_failed));
    if (!*done) co_return std::unexpected(std::move(*done).error());
    auto view = state::state_key_add(state, std::move(**done));
    if (!view) co_return std::unexpected(std::move(view).error());
    co_return JsonText{vault::ipc_key_view_to_json(*view)};
}

KeyWork generate_work(model::KeyKind kind, std::string label) {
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
    // std::function needs a copyable callable, so copies of the work share one Secrets, wiped when
    // the last of them goes.
    auto secrets = std::make_shared<Secrets>();
    secrets->text = std::move(text);
    secrets->passphrase = std::move(passphrase);
    return [secrets, save_passphrase, label = std::move(label)] {
        std::optional<std::string_view> typed;
        // A view, not a copy: the captured pointer keeps the text alive during the call. An absent
        // passphrase stays nullopt, distinct from an empty one.
        if (secrets->passphrase) typed = *secrets->passphrase;
        return keys::key_import_text(secrets->text, typed, save_passphrase, label);
    };
}

}  // namespace

asio::awaitable<Result<JsonText>> key_generate(runtime::TaskRuntime& runtime, state::AppState& state,
                                               model::KeyKind kind, std::string label) {
    return key_store(runtime.blocking(), state, generate_work(kind, std::move(label)));
}

asio::awaitable<Result<JsonText>> key_import(runtime::TaskRuntime& runtime, state::AppState& state,
                                             std::string text, std::optional<std::string> passphrase,
                                             bool save_passphrase, std::string label) {
    // No coroutine itself: the arguments move into the work before this returns, but the pool and
    // state are held by reference and must outlive the awaitable.
    return key_store(runtime.blocking(), state,
                     import_work(std::move(text), std::move(passphrase), save_passphrase, std::move(label)));
}

}  // namespace kelvo::app::catalogue
