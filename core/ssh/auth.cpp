#include "core/ssh/auth.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/error/secret_bytes.h"
#include "core/ssh/host_key.h"
#include "core/text/white_space.h"

namespace kelvo::ssh {
namespace {

constexpr int typed_attempts = 3;
constexpr std::uint32_t passphrase_attempts = 3;
// A server that keeps sending information requests is cut off here.
constexpr int keyboard_rounds = 32;

bool has(const std::vector<std::string>& methods, std::string_view method) {
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

std::vector<std::string> remaining_methods(ssh_session session) {
    const int mask = ssh_userauth_list(session, nullptr);
    // libssh keeps the methods as a set; this is OpenSSH's usual order.
    static constexpr std::pair<int, std::string_view> order[] = {
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
        {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
        {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : order)
        if (mask & bit) names.emplace_back(name);
    return names;
}

// One authentication answer of the library turned into ours.
Result<AuthAnswer> answer_of(ssh_session session, int rc) {
    switch (rc) {
        case SSH_AUTH_SUCCESS:
            return AuthAnswer{true, false, {}};
        case SSH_AUTH_DENIED:
            return AuthAnswer{false, false, remaining_methods(session)};
        case SSH_AUTH_PARTIAL:
            return AuthAnswer{false, true, remaining_methods(session)};
        default:
            return std::unexpected(Error::ssh(ssh_get_error(session)));
    }
}

// A sign-in request the server leaves unanswered this long is given up: a
// server at its own grace time ends the connection sooner, and a second
// factor pushed to a phone is answered well within it.
constexpr std::chrono::seconds answer_limit{60};

// One authentication request to the server, made again after each poll of
// the connection until the library has its answer.
template <class T>
Result<T> ask_server(Connection& connection, std::function<std::optional<Result<T>>(ssh_session)> step) {
    return connection.request<T>(std::move(step), answer_limit);
}

// The library's answer to an authentication call, or none yet.
std::optional<Result<AuthAnswer>> answered(ssh_session session, int rc) {
    if (rc == SSH_AUTH_AGAIN) return std::nullopt;
    return answer_of(session, rc);
}

std::string trimmed(std::string_view text) {
    return std::string(text::text_trim(text));
}

Result<AuthAnswer> auth_password(Connection& connection, const std::string& user,
                                 const std::string& password) {
    return ask_server<AuthAnswer>(connection, [&](ssh_session session) {
        return answered(session, ssh_userauth_password(session, user.c_str(), password.c_str()));
    });
}

// The typed or stored value must be Text; anything else ends as Cancelled.
Result<PromptText> ask_text(const SessionContext& context, Prompt prompt) {
    PromptReply reply = TRY(session_ask(context, std::move(prompt)));
    auto* text = std::get_if<PromptText>(&reply);
    if (!text) return std::unexpected(Error::of(ErrorKind::Cancelled));
    return std::move(*text);
}

void wipe(std::string& secret) {
    secret_wipe(secret);
}

}  // namespace

Result<keys::KeyHandle> load_private_key(std::string_view text, std::optional<std::string_view> passphrase) {
    // Decoding may run a slow key-derivation function; it runs apart from
    // the connection's thread, which keeps serving the connection.
    std::string text_copy(text);
    std::optional<std::string> passphrase_copy;
    if (passphrase) passphrase_copy.emplace(*passphrase);
    auto job = std::async(std::launch::async, [&]() -> Result<keys::KeyHandle> {
        std::optional<std::string_view> view;
        if (passphrase_copy) view = *passphrase_copy;
        return keys::private_key_decode(text_copy, view);
    });
    Result<keys::KeyHandle> key = job.get();
    wipe(text_copy);
    if (passphrase_copy) wipe(*passphrase_copy);
    return key;
}

Result<keys::KeyHandle> unlock_private_key(const ConnectKey& key, const SessionContext& context,
                                           std::optional<std::string>* opened_with) {
    std::optional<std::string_view> stored;
    if (key.passphrase) stored = *key.passphrase;
    auto first = load_private_key(key.private_key, stored);
    if (first) {
        if (opened_with) *opened_with = key.passphrase;
        return first;
    }
    const bool retry = first.error().kind() == ErrorKind::KeyEncrypted ||
                       (first.error().kind() == ErrorKind::Key && key.passphrase.has_value());
    if (!retry) return first;

    for (std::uint32_t attempt = 1; attempt <= passphrase_attempts; ++attempt) {
        PromptText typed = TRY(ask_text(context, PromptKeyPassphrase{key.label, attempt}));
        auto loaded = load_private_key(key.private_key, std::string_view(typed.value));
        if (loaded) {
            if (typed.remember) context.remember(RememberPassphrase{typed.value, key.id});
            if (opened_with) *opened_with = typed.value;
            wipe(typed.value);
            return loaded;
        }
        wipe(typed.value);
        const ErrorKind kind = loaded.error().kind();
        if (kind != ErrorKind::KeyEncrypted && kind != ErrorKind::Key) return loaded;
    }
    return std::unexpected(Error::key("the passphrase is wrong"));
}

Result<AuthAnswer> auth_keyboard_interactive(Connection& connection, const std::string& user,
                                             std::optional<std::string> stored_password,
                                             const SessionContext& context) {
    struct Round {
        int rc = SSH_AUTH_ERROR;
        PromptKeyboardInteractive request;
    };
    // Reads the library's answer and, for an information request, its text.
    auto read_round = [](ssh_session session, int rc) -> Round {
        Round round{rc, {}};
        if (rc != SSH_AUTH_INFO) return round;
        const char* name = ssh_userauth_kbdint_getname(session);
        const char* instructions = ssh_userauth_kbdint_getinstruction(session);
        round.request.name = name ? name : "";
        round.request.instructions = instructions ? instructions : "";
        const int count = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
            round.request.prompts.push_back({text ? text : "", echo != 0});
        }
        return round;
    };

    auto kbdint = [&](ssh_session session) -> std::optional<Result<Round>> {
        const int rc = ssh_userauth_kbdint(session, user.c_str(), nullptr);
        if (rc == SSH_AUTH_AGAIN) return std::nullopt;
        return read_round(session, rc);
    };
    auto round = TRY(ask_server<Round>(connection, kbdint));
    for (int step = 0; step < keyboard_rounds; ++step) {
        if (round.rc != SSH_AUTH_INFO) {
            return connection.run<AuthAnswer>(
                [&](ssh_session session) { return answer_of(session, round.rc); });
        }
        std::vector<std::string> answers;
        if (!round.request.prompts.empty()) {
            std::optional<std::string> stored = std::move(stored_password);
            stored_password.reset();  // considered at the first request only
            if (stored && round.request.prompts.size() == 1 && !round.request.prompts[0].echo) {
                answers.push_back(std::move(*stored));
            } else {
                const std::size_t wanted = round.request.prompts.size();
                PromptReply reply = TRY(session_ask(context, round.request));
                auto* given = std::get_if<PromptAnswers>(&reply);
                if (!given || given->values.size() != wanted)
                    return std::unexpected(Error::of(ErrorKind::Cancelled));
                answers = std::move(given->values);
            }
            if (stored) wipe(*stored);
        }
        // The answers go in once: by a later call the server may have sent
        // its next request, whose prompts they must not fill.
        bool answers_set = false;
        round = TRY(ask_server<Round>(connection, [&](ssh_session session) -> std::optional<Result<Round>> {
            if (!answers_set) {
                answers_set = true;
                for (std::size_t i = 0; i < answers.size(); ++i)
                    if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), answers[i].c_str()) <
                        0)
                        return Round{SSH_AUTH_ERROR, {}};
            }
            return kbdint(session);
        }));
        for (auto& answer : answers) wipe(answer);
    }
    return std::unexpected(Error::ssh("the server kept asking keyboard-interactive questions"));
}

namespace {

Result<std::string> authenticate_steps(Connection& connection, const ConnectCredentials& credentials,
                                       const SessionContext& context, ConnectCredentials& accepted);

}  // namespace

Result<std::string> ssh_authenticate(Connection& connection, const ConnectCredentials& credentials,
                                     const SessionContext& context, ConnectCredentials* accepted) {
    ConnectCredentials taken;
    auto user = authenticate_steps(connection, credentials, context, taken);
    if (user) {
        connection.mark_authenticated();
        taken.username = *user;
        if (accepted) {
            *accepted = std::move(taken);
            return user;
        }
    }
    if (taken.password) wipe(*taken.password);
    if (taken.key && taken.key->passphrase) wipe(*taken.key->passphrase);
    return user;
}

namespace {

Result<std::string> authenticate_steps(Connection& connection, const ConnectCredentials& credentials,
                                       const SessionContext& context, ConnectCredentials& accepted) {
    std::string user = trimmed(credentials.username);
    if (user.empty()) {
        PromptText typed = TRY(ask_text(context, PromptUsername{}));
        user = trimmed(typed.value);
        if (user.empty()) return std::unexpected(Error::of(ErrorKind::Cancelled));
        if (typed.remember) context.remember(RememberUsername{user});
    }

    struct NoneAnswer {
        AuthAnswer answer;
        std::optional<std::string> banner;
    };
    auto none =
        TRY(ask_server<NoneAnswer>(connection, [&](ssh_session session) -> std::optional<Result<NoneAnswer>> {
            const int rc = ssh_userauth_none(session, user.c_str());
            if (rc == SSH_AUTH_AGAIN) return std::nullopt;
            AuthAnswer answer = TRY(answer_of(session, rc));
            NoneAnswer out{std::move(answer), std::nullopt};
            if (char* banner = ssh_get_issue_banner(session)) {
                out.banner = banner;
                ssh_string_free_char(banner);
            }
            return out;
        }));
    if (none.banner && context.events) context.events->banner(*none.banner);
    if (none.answer.success) {
        context.log(LogAuthNotRequired{});
        return user;
    }
    std::vector<std::string> remaining = none.answer.remaining;
    context.log(LogAuthOffered{remaining});

    auto rejected = [&](std::string method, const AuthAnswer& answer) {
        context.log(LogAuthRejected{std::move(method), answer.partial, answer.remaining});
        remaining = answer.remaining;
    };

    if (credentials.key) {
        if (has(remaining, "publickey")) {
            std::optional<std::string> opened_with;
            keys::KeyHandle key = TRY(unlock_private_key(*credentials.key, context, &opened_with));
            context.log(LogAuthTrying{
                "publickey", credentials.key->label + " (" + key_algorithm_name(key.get()) + ")", true});
            // libssh picks rsa-sha2-512, then rsa-sha2-256, from the server's
            // announced signature algorithms, as the program wants.
            AuthAnswer answer = TRY(ask_server<AuthAnswer>(connection, [&](ssh_session session) {
                return answered(session, ssh_userauth_publickey(session, user.c_str(), key.get()));
            }));
            if (answer.success) {
                context.log(LogAuthAccepted{"publickey"});
                accepted.key = *credentials.key;
                accepted.key->passphrase = std::move(opened_with);
                return user;
            }
            if (opened_with) wipe(*opened_with);
            rejected("publickey", answer);
        } else {
            context.log(LogAuthUnavailable{"publickey"});
        }
    }

    if (credentials.password) {
        std::optional<std::string> method;
        AuthAnswer answer;
        if (has(remaining, "password")) {
            method = "password";
            context.log(LogAuthTrying{*method, std::nullopt, true});
            answer = TRY(auth_password(connection, user, *credentials.password));
        } else if (has(remaining, "keyboard-interactive")) {
            method = "keyboard-interactive";
            context.log(LogAuthTrying{*method, std::nullopt, true});
            answer = TRY(auth_keyboard_interactive(connection, user, *credentials.password, context));
        } else {
            context.log(LogAuthUnavailable{"password"});
        }
        if (method) {
            if (answer.success) {
                context.log(LogAuthAccepted{*method});
                accepted.password = credentials.password;
                return user;
            }
            rejected(*method, answer);
        }
    }

    for (int attempt = 1; attempt <= typed_attempts; ++attempt) {
        if (remaining.empty()) break;
        if (has(remaining, "password")) {
            PromptText typed =
                TRY(ask_text(context, PromptPassword{user, static_cast<std::uint32_t>(attempt)}));
            context.log(LogAuthTrying{"password", std::nullopt, false});
            auto answer = auth_password(connection, user, typed.value);
            if (!answer) {
                wipe(typed.value);
                return std::unexpected(answer.error());
            }
            if (answer->success) {
                if (typed.remember) context.remember(RememberPassword{typed.value});
                accepted.password = std::move(typed.value);
                wipe(typed.value);
                context.log(LogAuthAccepted{"password"});
                return user;
            }
            wipe(typed.value);
            rejected("password", *answer);
        } else if (has(remaining, "keyboard-interactive")) {
            context.log(LogAuthTrying{"keyboard-interactive", std::nullopt, false});
            AuthAnswer answer = TRY(auth_keyboard_interactive(connection, user, std::nullopt, context));
            if (answer.success) {
                context.log(LogAuthAccepted{"keyboard-interactive"});
                return user;
            }
            rejected("keyboard-interactive", answer);
        } else {
            break;
        }
    }
    return std::unexpected(Error::of(ErrorKind::AuthFailed));
}

}  // namespace

}  // namespace kelvo::ssh
