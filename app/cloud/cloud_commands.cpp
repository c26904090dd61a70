#include "app/cloud/cloud_commands.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "app/cloud/device.h"
#include "app/cloud/sync_run.h"
#include "app/payload/cloud_payloads.h"
#include "app/payload/import_payloads.h"
#include "app/runtime/own_thread.h"
#include "app/shell/event_emit.h"
#include "app/state/cloud_steps.h"
#include "core/cloud/client.h"
#include "core/cloud/default_server.h"
#include "core/cloud/keys.h"
#include "core/cloud/wire.h"
#include "core/error/log.h"
#include "core/error/secret_bytes.h"
#include "core/payload/payload_record.h"
#include "core/text/case.h"
#include "core/text/percent.h"
#include "core/text/utf8.h"

namespace kelvo::app::cloud {

namespace {

using kelvo::cloud::CloudClient;
using kelvo::cloud::CloudRequest;
using kelvo::cloud::Method;
namespace cl = kelvo::cloud;

// The name the program's own cloud service gives in its info answer.
constexpr std::string_view expected_server_name = "kelvo-cloud";

void vault_changed(shell::WindowShell& app) {
    // A window that cannot be told changes nothing here.
    shell::event_emit<payload::VaultChanged>(app);
}

// Wipes a password that arrived as an ordinary text however the command ends.
struct PasswordWipe {
    std::string& text;
    ~PasswordWipe() { secret_wipe(text); }
};

json::Value object(std::initializer_list<std::pair<const std::string, json::Value>> members) {
    return json::Value(json::Object(members));
}

std::string auth_key_text(const cl::AccountKeys& keys) {
    return cl::b64_encode(keys.auth);
}

// A DeviceRevoked answer marks the account revoked before the error goes
// back; a failed marking is returned instead.
Error after_refusal(state::AppState& state, const std::string& token, Error error) {
    if (error.kind() == ErrorKind::DeviceRevoked)
        if (auto marked = state::state_cloud_revoked(state, token); !marked) return std::move(marked).error();
    return error;
}

Result<model::CloudAccount> stored_account(state::AppState& state) {
    auto account = TRY(state::state_cloud_account(state));
    if (!account) return std::unexpected(Error::of(ErrorKind::NotSignedIn));
    return std::move(*account);
}

Result<cl::AccountKeys> prelogin_keys(CloudClient& client, const std::string& email,
                                      std::string_view password) {
    CloudRequest request{Method::Post, "/v1/auth/prelogin", object({{"email", json::Value(email)}})};
    // It only reads the account's key settings.
    request.repeatable = true;
    auto pre = TRY(cl::cloud_call<cl::Prelogin>(client, request));
    auto salt = TRY(cl::decode_server_b64(pre.kdf_salt, "salt"));
    return cl::derive_account_keys(password, salt, pre.kdf);
}

Result<void> cloud_account_new(state::AppState& state, const std::string& server, const std::string& email,
                               const cl::Signed& reply, const cl::VaultKey& key) {
    model::CloudAccount account{
        server, email,        reply.user_id, reply.device_id, reply.token, cl::b64_encode(key.bytes),
        0,      std::nullopt, false};
    return state::state_cloud_set_account(state, std::move(account));
}

bool lost(const Result<cl::Signed>& reply) {
    return !reply && reply.error().kind() == ErrorKind::AnswerLost;
}

// A sign-in's one request (login or register), sent once more when its
// answer was lost, since the server may have carried it out; `settle` reads
// what the first copy did. A copy carried out whose answer was lost leaves a
// device on the server that this computer cannot tell from another
// computer's of the same name (the server gives back no id, and lists
// nothing this computer sent but the name and platform), so nothing is
// removed here: the devices list names such a device for the user to revoke.
template <class Settle>
Result<cl::Signed> signed_request(CloudClient& client, const CloudRequest& request, Settle settle) {
    auto reply = cl::cloud_call<cl::Signed>(client, request);
    if (lost(reply)) reply = settle();
    return reply;
}

CloudRequest login_request(const std::string& email, const cl::AccountKeys& keys, const DeviceInfo& device) {
    return {Method::Post, "/v1/auth/login",
            object({{"auth_key", json::Value(auth_key_text(keys))},
                    {"device", device_info_value(device)},
                    {"email", json::Value(email)}})};
}

Result<void> sign_in_steps(state::AppState& state, const std::string& typed_email,
                           const std::string& password) {
    const auto device = device_name();
    auto email = TRY(cl::normalize_email(typed_email));
    const auto& server = state.platform().cloud;
    auto client = TRY(cl::cloud_client_new(server.address, server.ca_file, std::nullopt));
    auto keys = TRY(prelogin_keys(client, email, password));
    const auto request = login_request(email, keys, device);
    auto reply =
        TRY(signed_request(client, request, [&] { return cl::cloud_call<cl::Signed>(client, request); }));
    auto wrapped = TRY(cl::decode_server_b64(reply.wrapped_vault_key.value_or(""), "vault key"));
    auto key = TRY(cl::unwrap_vault_key(keys.wrap, wrapped));
    return cloud_account_new(state, client.base(), email, reply, key);
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) at += text::utf8_decode_at(text, at).length;
    return count;
}

Result<void> sign_up_steps(state::AppState& state, const std::string& typed_email,
                           const std::string& password) {
    const auto device = device_name();
    auto email = TRY(cl::normalize_email(typed_email));
    if (scalar_count(password) < 10)
        return std::unexpected(Error::invalid("the master password must be at least 10 characters long"));
    const auto& server = state.platform().cloud;
    auto client = TRY(cl::cloud_client_new(server.address, server.ca_file, std::nullopt));
    const auto params = cl::default_kdf_params();
    const auto salt = cl::random_bytes(cl::min_salt_size);
    auto keys = TRY(cl::derive_account_keys(password, salt, params));
    cl::VaultKey key;
    key.bytes = cl::random_key32();
    auto label = std::span(reinterpret_cast<const std::uint8_t*>(cl::vault_key_label.data()),
                           cl::vault_key_label.size());
    auto wrapped = TRY(cl::seal(keys.wrap, label, key.bytes));
    json::Object kdf;
    kdf["alg"] = json::Value(params.alg);
    kdf["m"] = json::Value(params.m);
    kdf["p"] = json::Value(params.p);
    kdf["t"] = json::Value(params.t);
    const CloudRequest request{Method::Post, "/v1/auth/register",
                               object({{"auth_key", json::Value(auth_key_text(keys))},
                                       {"device", device_info_value(device)},
                                       {"email", json::Value(email)},
                                       {"kdf", json::Value(std::move(kdf))},
                                       {"kdf_salt", json::Value(cl::b64_encode(salt))},
                                       {"wrapped_vault_key", json::Value(cl::b64_encode(wrapped))}})};
    // Whether a lost registration made the account shows in a login with its
    // keys: made, it signs in; not made, the registration goes out once more;
    // made by someone else (the lost answer was a refusal), the keys do not fit.
    auto settle = [&]() -> Result<cl::Signed> {
        auto signed_in = cl::cloud_call<cl::Signed>(client, login_request(email, keys, device));
        if (!signed_in && signed_in.error().kind() == ErrorKind::NoAccount)
            return cl::cloud_call<cl::Signed>(client, request);
        if (!signed_in && signed_in.error().kind() == ErrorKind::BadCredentials)
            return std::unexpected(Error::of(ErrorKind::AccountExists));
        return signed_in;
    };
    auto reply = TRY(signed_request(client, request, settle));
    return cloud_account_new(state, client.base(), email, reply, key);
}

Result<void> sign_out_steps(state::AppState& state) {
    auto account = TRY(stored_account(state));
    if (!account.revoked) {
        // Whatever the server makes of the logout, this device forgets the account.
        if (auto client = cl::cloud_client_new(account.server, state.platform().cloud.ca_file, account.token))
            (void)cl::cloud_send(*client, {Method::Post, "/v1/auth/logout", std::nullopt});
    }
    return state::state_cloud_forget(state);
}

// The account as the server holds it; a changed e-mail is stored at once.
Result<cl::AccountResponse> cloud_fetch_account(CloudClient& client, state::AppState& state,
                                                const std::string& token) {
    auto body = cl::cloud_send(client, {Method::Get, "/v1/account", std::nullopt});
    if (!body) return std::unexpected(after_refusal(state, token, std::move(body).error()));
    auto reply = TRY(cl::read_reply<cl::AccountResponse>(*body));
    TRY(state::state_cloud_update_account(state, reply.email));
    return reply;
}

Result<std::string> change_email_steps(state::AppState& state, const std::string& password,
                                       const std::string& typed_email) {
    auto email = TRY(cl::normalize_email(typed_email));
    auto account = TRY(stored_account(state));
    auto client = TRY(cl::cloud_client_new(account.server, state.platform().cloud.ca_file, account.token));
    auto current = TRY(cloud_fetch_account(client, state, account.token));
    auto keys = TRY(prelogin_keys(client, current.email, password));
    auto changed = [&]() -> Result<cl::Changed> {
        auto body = TRY(cl::cloud_send(client, {Method::Post, "/v1/account/email",
                                                object({{"auth_key", json::Value(auth_key_text(keys))},
                                                        {"email", json::Value(email)}})}));
        return cl::read_reply<cl::Changed>(body);
    }();
    if (!changed) return std::unexpected(after_refusal(state, account.token, std::move(changed).error()));
    TRY(state::state_cloud_set_email(state, changed->email));
    return changed->email;
}

// Whether the server knows no account of this e-mail any more.
bool account_gone(CloudClient& client, const std::string& email) {
    CloudRequest request{Method::Post, "/v1/auth/prelogin", object({{"email", json::Value(email)}})};
    request.repeatable = true;
    auto pre = cl::cloud_call<cl::Prelogin>(client, request);
    return !pre && pre.error().kind() == ErrorKind::NoAccount;
}

Result<void> delete_account_steps(state::AppState& state, const std::string& password) {
    auto account = TRY(stored_account(state));
    auto client = TRY(cl::cloud_client_new(account.server, state.platform().cloud.ca_file, account.token));
    // A deletion whose answer was lost took the account and this device's
    // token with it: a refused token, or the lost answer itself, with no
    // account left under the e-mail is the deletion done, not a revocation.
    auto current = cloud_fetch_account(client, state, account.token);
    if (!current && current.error().kind() == ErrorKind::DeviceRevoked && account_gone(client, account.email))
        return state::state_cloud_forget(state);
    if (!current) return std::unexpected(std::move(current).error());
    auto keys = TRY(prelogin_keys(client, current->email, password));
    auto deleted = cl::cloud_send(client, {Method::Post, "/v1/account/delete",
                                           object({{"auth_key", json::Value(auth_key_text(keys))}})});
    if (!deleted &&
        !(deleted.error().kind() == ErrorKind::AnswerLost && account_gone(client, current->email)))
        return std::unexpected(std::move(deleted).error());
    return state::state_cloud_forget(state);
}

// One request of the signed-in account, its answer read as T; a revocation
// is marked before the error goes back.
template <class T>
Result<T> account_call(state::AppState& state, const model::CloudAccount& account, CloudClient& client,
                       const CloudRequest& request) {
    auto reply = [&]() -> Result<T> {
        auto body = TRY(cl::cloud_send(client, request));
        return cl::read_reply<T>(body);
    }();
    if (!reply) return std::unexpected(after_refusal(state, account.token, std::move(reply).error()));
    return reply;
}

// A sign-in whose answer was lost leaves a device that nobody holds the
// token of: of this device's name and platform, registered no later than
// it, and never seen since it was registered. Another computer of the same
// name that signed in and never made a request since looks the same, so
// the list only names it; the user decides.
std::vector<payload::ListedDevice> devices_listed(const std::vector<cl::Device>& devices) {
    auto self = std::ranges::find_if(devices, [](const cl::Device& d) { return d.current; });
    std::vector<payload::ListedDevice> listed;
    listed.reserve(devices.size());
    for (const auto& d : devices) {
        const bool left_over = self != devices.end() && !d.current && d.name == self->name &&
                               d.platform == self->platform && d.created_at <= self->created_at &&
                               d.last_seen_at == d.created_at;
        listed.push_back({d.id, d.name, d.platform, d.created_at, d.last_seen_at, d.current, left_over});
    }
    return listed;
}

Result<std::string> devices_steps(state::AppState& state) {
    auto account = TRY(stored_account(state));
    auto client = TRY(cl::cloud_client_new(account.server, state.platform().cloud.ca_file, account.token));
    auto listed = TRY(account_call<cl::DevicesResponse>(state, account, client,
                                                        {Method::Get, "/v1/devices", std::nullopt}));
    return payload::device_list_to_json(devices_listed(listed.devices));
}

// Revokes whose answer was lost and stayed unsettled, by account token and
// device id: the user's retry of one is refused as naming no device when the
// first copy was carried out after all.
class LostRevokes {
  public:
    void add(const std::string& token, const std::string& id) {
        std::scoped_lock lock(mutex_);
        ids_.insert(token + '\n' + id);
    }
    // Whether it was there.
    bool take(const std::string& token, const std::string& id) {
        std::scoped_lock lock(mutex_);
        return ids_.erase(token + '\n' + id) > 0;
    }

  private:
    std::mutex mutex_;
    std::set<std::string> ids_;
};

LostRevokes& lost_revokes() {
    static LostRevokes revokes;
    return revokes;
}

Result<void> revoke_steps(state::AppState& state, const std::string& device_id) {
    auto account = TRY(stored_account(state));
    auto client = TRY(cl::cloud_client_new(account.server, state.platform().cloud.ca_file, account.token));
    const CloudRequest revoke{Method::Delete, "/v1/devices/" + path_segment(device_id), std::nullopt};
    // Whether the device is still listed; the list's own failure otherwise.
    auto listed = [&]() -> Result<bool> {
        auto list = TRY(account_call<cl::DevicesResponse>(state, account, client,
                                                          {Method::Get, "/v1/devices", std::nullopt}));
        return std::ranges::any_of(list.devices, [&](const cl::Device& d) { return d.id == device_id; });
    };
    const bool lost_before = lost_revokes().take(account.token, device_id);
    auto sent = cl::cloud_send(client, revoke);
    if (!sent && sent.error().kind() == ErrorKind::AnswerLost) {
        // The list tells whether it was carried out; still listed, it was
        // not, and a second copy is as safe as the first.
        auto still = listed();
        if (!still) {
            lost_revokes().add(account.token, device_id);
            return std::unexpected(std::move(still).error());
        }
        if (!*still) return {};
        sent = cl::cloud_send(client, revoke);
        if (!sent && sent.error().kind() == ErrorKind::AnswerLost)
            lost_revokes().add(account.token, device_id);
    } else if (!sent && lost_before && sent.error().kind() == ErrorKind::Cloud) {
        // A retry after a lost answer, refused: gone is what was asked.
        auto still = listed();
        if (still && !*still) return {};
    }
    if (!sent) return std::unexpected(after_refusal(state, account.token, std::move(sent).error()));
    return {};
}

Result<std::string> share_open_steps(state::AppState& state) {
    auto account = TRY(stored_account(state));
    auto client = TRY(cl::cloud_client_new(account.server, state.platform().cloud.ca_file, account.token));
    auto opened =
        TRY(account_call<cl::Opened>(state, account, client, {Method::Post, "/v1/share", std::nullopt}));
    return share_link_json(client.base(), opened.room, opened.ticket, account.email);
}

Result<std::string> ai_suggest_steps(state::AppState& state, const kelvo::payload::AiAsk& ask) {
    auto account = TRY(stored_account(state));
    auto client = TRY(cl::cloud_client_new(account.server, state.platform().cloud.ca_file, account.token));
    CloudRequest request{Method::Post, "/v1/ai/suggest", std::nullopt};
    // The question in its declared key order, which the server reads as written.
    request.body_text = kelvo::payload::payload_text(ask);
    auto answer = TRY(account_call<cl::AiAnswer>(state, account, client, request));
    return payload::ai_answer_to_json(answer);
}

bool room_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

payload::CloudStatus check_steps(const cl::CloudServer& server) {
    const std::string& address = server.address;
    payload::CloudStatus status;
    auto scheme_end = address.find("://");
    status.host = scheme_end == std::string::npos ? address : address.substr(scheme_end + 3);
    auto checked = [&]() -> Result<bool> {
        auto client = TRY(cl::cloud_client_new(address, server.ca_file, std::nullopt, cl::cloud_check_limit));
        auto reply = TRY(client.transfer({Method::Get, "/v1/info", std::nullopt}));
        if (reply.status < 200 || reply.status > 299)
            return std::unexpected(Error::offline("the server answered " + cl::status_line(reply.status)));
        auto info = cl::reply_from_text<cl::ServerInfo>(reply.body);
        if (!info || info->name != expected_server_name)
            return std::unexpected(Error::offline("this is not a Kelvo cloud server"));
        return info->registration == "open";
    }();
    if (checked) {
        status.online = true;
        status.registration_open = *checked;
    } else {
        status.error = std::move(checked).error();
    }
    return status;
}

// The command's steps on a thread of their own; the caller's coroutine waits
// without holding a worker.
template <class T, class F>
asio::awaitable<Result<T>> off_runtime(F work) {
    return runtime::on_own_thread<Result<T>>(std::move(work));
}

}  // namespace

std::string relay_socket_base(std::string_view address) {
    const auto at = address.find("://");
    const std::string_view rest = at == std::string_view::npos ? address : address.substr(at + 3);
    // Any case of https: a typed "HTTPS" must not give a cleartext socket
    // that carries the host's ticket.
    const bool secure =
        at != std::string_view::npos && text::ascii_lowercase(address.substr(0, at)) == "https";
    return (secure ? "wss://" : "ws://") + std::string(rest);
}

std::string share_link_json(const std::string& base, const std::string& room, const std::string& ticket,
                            const std::string& email) {
    return payload::share_link_to_json(
        {relay_socket_base(base) + "/v1/share/" + room + "/host?ticket=" + ticket, base + "/s/" + room,
         email.substr(0, email.find('@'))});
}

std::string path_segment(std::string_view text) {
    std::string out;
    text::percent_encode_append(out, text, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '~';
    });
    return out;
}

asio::awaitable<Result<JsonText>> cloud_check(state::AppState& state) {
    // A copy in the frame, taken by reference: g++ 12 destroys a lambda that
    // owns what it captured twice when it is a temporary of a co_await.
    const cl::CloudServer server = state.platform().cloud;
    co_return co_await off_runtime<JsonText>(
        [&server] { return Result<JsonText>(JsonText{payload::cloud_status_to_json(check_steps(server))}); });
}

asio::awaitable<Result<void>> cloud_sign_in(shell::WindowShell& app, state::AppState& state,
                                            std::string email, std::string password) {
    PasswordWipe wipe{password};
    auto guard = co_await state.cloud_lock().acquire();
    auto result = co_await off_runtime<void>([&] { return sign_in_steps(state, email, password); });
    if (result) vault_changed(app);
    co_return result;
}

asio::awaitable<Result<void>> cloud_sign_up(shell::WindowShell& app, state::AppState& state,
                                            std::string email, std::string password) {
    PasswordWipe wipe{password};
    auto guard = co_await state.cloud_lock().acquire();
    auto result = co_await off_runtime<void>([&] { return sign_up_steps(state, email, password); });
    if (result) vault_changed(app);
    co_return result;
}

asio::awaitable<Result<void>> cloud_sign_out(shell::WindowShell& app, state::AppState& state) {
    auto guard = co_await state.cloud_lock().acquire();
    auto result = co_await off_runtime<void>([&] { return sign_out_steps(state); });
    if (result) vault_changed(app);
    co_return result;
}

asio::awaitable<Result<std::string>> cloud_change_email(shell::WindowShell& app, state::AppState& state,
                                                        std::string password, std::string email) {
    PasswordWipe wipe{password};
    auto guard = co_await state.cloud_lock().acquire();
    auto result =
        co_await off_runtime<std::string>([&] { return change_email_steps(state, password, email); });
    if (result) vault_changed(app);
    co_return result;
}

asio::awaitable<Result<void>> cloud_delete_account(shell::WindowShell& app, state::AppState& state,
                                                   std::string password) {
    PasswordWipe wipe{password};
    auto guard = co_await state.cloud_lock().acquire();
    auto result = co_await off_runtime<void>([&] { return delete_account_steps(state, password); });
    if (result) vault_changed(app);
    co_return result;
}

asio::awaitable<Result<JsonText>> cloud_devices(shell::WindowShell& app, state::AppState& state) {
    auto result = co_await off_runtime<std::string>([&] { return devices_steps(state); });
    if (!result) {
        // The page reloads its snapshot, which shows a revoked marking at once.
        vault_changed(app);
        co_return std::unexpected(std::move(result).error());
    }
    co_return JsonText{std::move(*result)};
}

asio::awaitable<Result<void>> cloud_revoke_device(state::AppState& state, std::string device_id) {
    co_return co_await off_runtime<void>([&] { return revoke_steps(state, device_id); });
}

asio::awaitable<Result<JsonText>> share_open(shell::WindowShell& app, state::AppState& state) {
    auto result = co_await off_runtime<std::string>([&] { return share_open_steps(state); });
    if (!result) {
        vault_changed(app);
        co_return std::unexpected(std::move(result).error());
    }
    co_return JsonText{std::move(*result)};
}

Result<JsonText> share_join(state::AppState& state, std::string room) {
    if (room.size() != 22 || !std::ranges::all_of(room, room_char))
        return std::unexpected(Error::invalid("the invitation is damaged"));
    auto address = TRY(cl::parse_server_address(state.platform().cloud.address));
    return JsonText{
        payload::share_guest_to_json({relay_socket_base(address) + "/v1/share/" + room + "/guest"})};
}

asio::awaitable<Result<JsonText>> ai_suggest(state::AppState& state, kelvo::payload::AiAsk ask) {
    auto result = co_await off_runtime<std::string>([&] { return ai_suggest_steps(state, ask); });
    if (!result) co_return std::unexpected(std::move(result).error());
    co_return JsonText{std::move(*result)};
}

asio::awaitable<Result<JsonText>> cloud_sync(shell::WindowShell& app, state::AppState& state,
                                             std::string copy_suffix) {
    auto guard = co_await state.cloud_lock().acquire();
    auto result = co_await off_runtime<payload::SyncSummary>([&] { return sync_run(state, copy_suffix); });
    vault_changed(app);
    if (!result) co_return std::unexpected(std::move(result).error());
    co_return JsonText{payload::sync_summary_to_json(*result)};
}

}  // namespace kelvo::app::cloud
