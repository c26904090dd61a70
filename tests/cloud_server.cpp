#include "tests/cloud_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "app/shell/net/http.h"
#include "core/cloud/client.h"
#include "core/cloud/default_server.h"
#include "core/cloud/keys.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/text/hex.h"
#include "core/text/percent.h"
#include "tests/cloud_relay.h"

// g++ 12 pairs asio's coroutine frame delete with the wrong allocation when it
// inlines the frames of the connection coroutines: a false report.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelvo::testing {

namespace net = app::shell::net;

namespace {

using json::Value;
using Tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<Tcp::socket>;

// ---- certificates -------------------------------------------------------------

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Lets a unique_ptr free an OpenSSL certificate, so the early returns in make_cert and start
// release what was already made.
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Builds one extension from OpenSSL's configuration text and appends it to the certificate; false
// when the text cannot be parsed or the add fails. The issuer goes into the context because some
// extensions are derived from it.
bool add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so the built extension is freed here whether the add succeeded
    // or not.
    X509_EXTENSION_free(ext);
    return ok;
}

// Makes and signs one certificate. A null issuer makes it self-signed: the certificate is its own
// parent, and the caller passes its own key as the signer. Gives nullptr when an extension or the
// signature fails, so callers test the pointer before using it.
CertPtr make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const std::string& cn, bool ca,
                  const std::string& names, long serial) {
    CertPtr cert(X509_new());
    // The version field counts from zero: 2 means X.509 version 3, the one that may carry
    // extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until seven days from now, both relative to the moment of the call.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    // The key has to be in place before the extensions, as the subject key identifier below is a
    // hash of it.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    // With no issuer the parent is the certificate itself, so the issuer name copied next is the
    // subject name set just above.
    X509* parent = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(parent));
    // Each step below runs only while ok holds, so the first extension that fails skips the rest
    // and the signing.
    bool ok = true;
    if (ca) {
        ok = ok && add_ext(cert.get(), parent, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && add_ext(cert.get(), parent, NID_key_usage, "critical,keyCertSign,cRLSign");
        ok = ok && add_ext(cert.get(), parent, NID_subject_key_identifier, "hash");
    } else {
        ok = ok && add_ext(cert.get(), parent, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && add_ext(cert.get(), parent, NID_ext_key_usage, "serverAuth");
        if (!names.empty()) ok = ok && add_ext(cert.get(), parent, NID_subject_alt_name, names);
    }
    // Signing comes last because the signature covers the names, the dates and the extensions; a
    // change after it would make the certificate invalid.
    if (!ok || X509_sign(cert.get(), signer, EVP_sha256()) == 0) return nullptr;
    return cert;
}

// Writes the certificate as PEM text through a memory BIO.
std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before BIO_free
    // releases it.
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// Writes the private key as PEM text the same way as cert_pem.
std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the key comes out unencrypted and the TLS context
    // can load it without a password callback.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// ---- stored state -------------------------------------------------------------

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One signed-in device of an account. Its token is what authorise looks for, so dropping the
// device from the list is enough to end its access.
struct Device {
    std::string id, name, platform, token;
    std::int64_t created_at = 0, last_seen_at = 0;
};

// One synced item. A deletion keeps the entry with deleted set and an empty blob, so that a later
// pull can still tell other devices about it.
struct Item {
    // The account's counter at the last accepted change. Accepted items start at 1, which leaves 0
    // to mean that the server has no such item.
    std::uint64_t rev = 0;
    bool deleted = false;
    std::string blob;
};

// One account with its devices and items. auth_key is compared as the text it was sent as and is
// not decoded.
struct Account {
    std::string user_id, email, auth_key, kdf_salt, wrapped_vault_key;
    Value kdf;
    // Wrong keys given to login since the last good one; at five, login refuses before it looks at
    // the key.
    int failures = 0;
    std::vector<Device> devices;
    std::map<std::string, Item> items;  // by id text
    // One counter for the whole account: each accepted change raises it and takes the new value as
    // its rev, so revs also order the changes of different items.
    std::uint64_t rev = 0;
};

// What the AI route answers unless a test sets another answer.
constexpr const char* default_ai_answer =
    R"({"suggestions":[{"command":"ls -la","explanation":"List every file with its details","danger":false}]})";

// The AI question: an object of seven texts in the declared order, written
// compact; the fault named, or none.
std::optional<std::string> ask_fault(const Value& parsed, const std::string& text) {
    // The order here is the order the question must be written in; the comparison at the end
    // depends on it.
    static constexpr std::array<const char*, 7> keys{"line", "os",      "shell", "cwd",
                                                     "user", "context", "locale"};
    if (!parsed.is_object()) return "the body is not an object";
    // With the size equal to seven and each of the seven keys found below, no other key can be
    // present.
    if (parsed.as_object().size() != keys.size()) return "the question does not carry exactly its seven keys";
    // The question is written anew from its parsed values and compared with what was sent. Extra
    // spaces, another key order or another way of escaping a character all show up as a
    // difference.
    std::string expected = "{";
    for (const char* key : keys) {
        const Value* v = parsed.find(key);
        if (!v || !v->is_string()) return std::string("the question has no text `") + key + "`";
        // The text is one character long only before the first key, so the first gets no comma and
        // the later ones do.
        if (expected.size() > 1) expected += ',';
        json::append_string(expected, key);
        expected += ':';
        json::append_string(expected, v->as_string());
    }
    expected += '}';
    if (expected != text) return "the question is not compact JSON with its keys in the declared order";
    return std::nullopt;
}

// The part of the server that a snapshot carries and a restore replaces. Settings, queued answers
// and the request log are not in it.
struct Stored {
    std::vector<Account> accounts;
    // Tokens of devices removed through DELETE /v1/devices/. They are kept so that authorise can
    // answer "device_revoked" instead of calling the token unknown.
    std::set<std::string> revoked_tokens;
    // One counter for users, devices, tokens and share tickets. On a fresh server the first
    // registration yields user-1, dev-2 and a token starting with tok-3-.
    std::uint64_t next_id = 1;
};

// A device as stored (with its token) or as listed to the account.
json::Object device_fields(const Device& d, bool with_token) {
    json::Object o;
    o["id"] = d.id;
    o["name"] = d.name;
    o["platform"] = d.platform;
    // The token goes into snapshots, where a restore needs it; the device list sent to a client
    // leaves it out.
    if (with_token) o["token"] = d.token;
    o["created_at"] = d.created_at;
    o["last_seen_at"] = d.last_seen_at;
    return o;
}

// The stored form, token included, as stored_value needs it.
Value device_value(const Device& d) {
    return Value(device_fields(d, true));
}

// An item as a pull sends it and a refused push hands it back.
Value wire_item_value(const std::string& id, const Item& item) {
    json::Object o;
    o["id"] = id;
    o["rev"] = item.rev;
    o["deleted"] = item.deleted;
    o["blob"] = item.blob;
    return Value(std::move(o));
}

// Writes the whole stored state as one JSON value. stored_from reads it back by the same key
// names, so a field added to one has to be added to the other.
Value stored_value(const Stored& s) {
    json::Array accounts;
    for (const auto& a : s.accounts) {
        json::Object o;
        o["user_id"] = a.user_id;
        o["email"] = a.email;
        o["auth_key"] = a.auth_key;
        o["kdf_salt"] = a.kdf_salt;
        o["wrapped_vault_key"] = a.wrapped_vault_key;
        o["kdf"] = a.kdf;
        o["failures"] = a.failures;
        o["rev"] = a.rev;
        json::Array devices;
        for (const auto& d : a.devices) devices.push_back(device_value(d));
        o["devices"] = Value(std::move(devices));
        json::Object items;
        // Items become an object keyed by id, so the id is not repeated inside each entry as it is
        // in wire_item_value.
        for (const auto& [id, item] : a.items) {
            json::Object i;
            i["rev"] = item.rev;
            i["deleted"] = item.deleted;
            i["blob"] = item.blob;
            items[id] = Value(std::move(i));
        }
        o["items"] = Value(std::move(items));
        accounts.push_back(Value(std::move(o)));
    }
    json::Object out;
    out["accounts"] = Value(std::move(accounts));
    json::Array revoked;
    for (const auto& t : s.revoked_tokens) revoked.push_back(Value(t));
    out["revoked_tokens"] = Value(std::move(revoked));
    out["next_id"] = s.next_id;
    return Value(std::move(out));
}

// The text under a key, or an empty text when the key is missing or holds another type. The result
// refers into v, so v has to outlive its use.
const std::string& text_of(const Value& v, std::string_view key) {
    // Static, because it is returned by reference and must still exist after the call.
    static const std::string empty;
    const Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : empty;
}
// The unsigned number under a key, or 0 when it is missing or of another type. Callers cannot tell
// an absent key from a written 0.
std::uint64_t uint_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    return m && m->type() == Value::Type::UInt ? m->as_uint() : 0;
}

// Rebuilds the state from what stored_value wrote. Missing top-level keys leave their part empty,
// but an account entry is expected to have the devices and items that stored_value writes for each
// account.
Stored stored_from(const Value& v) {
    Stored s;
    s.next_id = uint_of(v, "next_id");
    if (const Value* revoked = v.find("revoked_tokens"); revoked && revoked->is_array())
        for (const auto& t : revoked->as_array()) s.revoked_tokens.insert(t.as_string());
    if (const Value* accounts = v.find("accounts"); accounts && accounts->is_array()) {
        for (const auto& o : accounts->as_array()) {
            Account a;
            a.user_id = text_of(o, "user_id");
            a.email = text_of(o, "email");
            a.auth_key = text_of(o, "auth_key");
            a.kdf_salt = text_of(o, "kdf_salt");
            a.wrapped_vault_key = text_of(o, "wrapped_vault_key");
            if (const Value* kdf = o.find("kdf")) a.kdf = *kdf;
            a.failures = static_cast<int>(uint_of(o, "failures"));
            a.rev = uint_of(o, "rev");
            for (const auto& d : o.find("devices")->as_array())
                a.devices.push_back({text_of(d, "id"), text_of(d, "name"), text_of(d, "platform"),
                                     text_of(d, "token"), static_cast<std::int64_t>(uint_of(d, "created_at")),
                                     static_cast<std::int64_t>(uint_of(d, "last_seen_at"))});
            for (const auto& [id, i] : o.find("items")->as_object())
                a.items[id] = {uint_of(i, "rev"), i.find("deleted")->as_bool(), text_of(i, "blob")};
            s.accounts.push_back(std::move(a));
        }
    }
    return s;
}

// ---- replies ------------------------------------------------------------------

struct Reply {
    // A reply that sets nothing else is a plain 200 with an empty body.
    int status = 200;
    std::string body;
    std::string location;  // a redirect's target
};

// Wraps a value as compact JSON; the location stays empty, so response_bytes writes no Location
// line.
Reply json_reply(const Value& v, int status = 200) {
    return {status, json::write_compact(v)};
}

// The error form of the API: an object with a code for programs and a message for people, under
// the given HTTP status.
Reply fault(int status, std::string_view code, std::string message) {
    json::Object o;
    o["code"] = Value(code);
    o["message"] = Value(std::move(message));
    return json_reply(Value(std::move(o)), status);
}

// A 400 for a request that breaks the protocol's form. The message names the broken rule, so a
// failing test shows what the client did wrong.
Reply invalid(std::string message) {
    return fault(400, "invalid", std::move(message));
}

// Puts a reply into HTTP/1.1 form. Content-Length is always written, since on a connection kept
// open it is how the client finds the end of the body.
std::string response_bytes(const Reply& reply, bool keep_alive) {
    std::string out = "HTTP/1.1 " + cloud::status_line(reply.status) + "\r\n";
    out += "Content-Type: application/json\r\n";
    if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += reply.body;
    return out;
}

// A body key's check: present, not null, of the right type; a bytes field
// also decodes strictly and, when given, has the expected length.
std::optional<std::string> need_text(const Value& body, std::string_view key) {
    // The checks of this family return the fault's text, or nothing when the value is fine, so `if
    // (auto f = ...)` enters its branch on a fault.
    const Value* m = body.find(key);
    if (!m) return "missing key " + std::string(key);
    if (m->is_null()) return "null for " + std::string(key);
    if (!m->is_string()) return std::string(key) + " is not a text";
    return std::nullopt;
}

// Checks a base64 text. The length counts base64 characters, not decoded bytes: 44 stands for 32
// bytes, 24 for 16 and 96 for 72. A length of 0 accepts texts of different sizes.
std::optional<std::string> need_bytes(const Value& body, std::string_view key, std::size_t length) {
    if (auto f = need_text(body, key)) return f;
    // The key is known to be there and to hold a text, because need_text has just passed.
    const std::string& text = body.find(key)->as_string();
    if (!cloud::b64_decode_strict(text)) return std::string(key) + " is not standard base64";
    if (length && text.size() != length)
        return std::string(key) + " has " + std::to_string(text.size()) + " characters, not " +
               std::to_string(length);
    return std::nullopt;
}

// Passes only a value the parser typed as UInt, so a text such as "3" is refused.
std::optional<std::string> need_uint(const Value& body, std::string_view key) {
    const Value* m = body.find(key);
    if (!m) return "missing key " + std::string(key);
    if (m->type() != Value::Type::UInt) return std::string(key) + " is not an unsigned integer";
    return std::nullopt;
}

// Checks that the key holds an object; what is inside is left to the caller, as need_device and
// the kdf check do.
std::optional<std::string> need_object(const Value& body, std::string_view key) {
    const Value* m = body.find(key);
    if (!m) return "missing key " + std::string(key);
    if (!m->is_object()) return std::string(key) + " is not an object";
    return std::nullopt;
}

// Checks the device object of a registration or login. Faults inside it get the prefix "device: ",
// to keep them apart from faults of the body's own keys.
std::optional<std::string> need_device(const Value& body) {
    if (auto f = need_object(body, "device")) return f;
    const Value& d = *body.find("device");
    if (auto f = need_text(d, "name")) return "device: " + *f;
    if (auto f = need_text(d, "platform")) return "device: " + *f;
    return std::nullopt;
}

// Any null anywhere in the body.
bool holds_null(const Value& v) {
    // Arrays and objects are searched to their full depth, so a null inside a nested object is
    // found as well.
    if (v.is_null()) return true;
    if (v.is_array())
        for (const auto& e : v.as_array())
            if (holds_null(e)) return true;
    if (v.is_object())
        for (const auto& [k, e] : v.as_object())
            if (holds_null(e)) return true;
    return false;
}

}  // namespace

// ---- the server -----------------------------------------------------------------

struct CloudServer::Impl {
    // The sockets of the connections being served, for a kill to reach.
    // Before `io`, whose end ends the connections still open.
    std::mutex connections_mutex;
    // Socket descriptors, not owned here: each belongs to the stream of its serve coroutine, and
    // Served adds and removes the entry.
    std::set<int> connections;
    // Run by two threads, so handlers of different connections can run at the same time. The steps
    // of one connection follow each other, so serve's local variables need no lock.
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    Tcp::acceptor acceptor{io};
    std::vector<std::thread> threads;
    std::filesystem::path ca_path;
    std::uint16_t port = 0;

    // Guards the stored state and the settings below it. package_ceiling is atomic instead, since
    // serve_update reads it after letting the lock go. Where both mutexes are needed, this one is
    // taken first and connections_mutex second, as kill_locked does.
    mutable std::mutex mutex;
    Stored stored;
    // The most items one pull returns.
    std::size_t page_size = 500;
    bool registration_open = true;
    // Whether a refused change comes back with the server's own item beside the "conflict" status.
    bool conflict_item = true;
    // Answers to give instead of calling route, first in, first out. A request that takes one
    // changes nothing in the stored state.
    std::deque<Reply> scripted;
    // The wait before a request is applied and answered. Control, update and relay requests are
    // not held up by it.
    std::chrono::milliseconds delay{0};
    // The updater's limit the overstated and understated packages go past.
    std::atomic<std::uint64_t> package_ceiling{256ull << 20};
    struct CloseRule {
        CloseMode mode = CloseMode::BeforeReading;
        int skip = 0;
        bool and_repeat = false;
    };
    // Drops one connection after letting `skip` requests pass, then clears itself. With skip 2,
    // the first and second request count it down to 0 and the third is dropped.
    std::optional<CloseRule> close_rule;
    // The request just dropped, when its repeat is to be dropped too.
    std::optional<std::pair<CloseMode, LoggedRequest>> repeat_rule;
    // Holds until it is set again or the server is reset, unlike close_rule, which fires once.
    AfterAnswer after_answer = AfterAnswer::KeepAlive;
    int swallowed = 0;  // answers still to lose
    // Set by kill_locked and used up by the next connection that accept_loop takes.
    bool refuse_next_connection = false;
    std::vector<LoggedRequest> requests;
    // The update feed: the manifest's answer and the packages by name.
    Reply update_manifest{204, {}, {}};
    std::map<std::string, std::pair<std::string, PackageMode>> update_packages;
    // Numbers connections in the log, so a test can tell whether two requests shared one.
    std::uint64_t next_connection = 1;
    std::size_t served = 0;

    // Sharing rooms and their sockets.
    ShareRelay relay{io};
    std::string ai_answer = default_ai_answer;
    bool ai_available = true;

    // Makes an id from the prefix and the shared counter. The lock must be held, as it changes the
    // stored state.
    std::string new_id(std::string_view prefix) {
        return std::string(prefix) + std::to_string(stored.next_id++);
    }

    // Finds an account by the exact text of its e-mail, case included. The pointer leads into the
    // accounts vector, so adding or erasing an account makes it stale.
    Account* account_by_email(const std::string& email) {
        for (auto& a : stored.accounts)
            if (a.email == email) return &a;
        return nullptr;
    }

    // Who sent the request, as pointers into the stored state. They hold while the lock is held
    // and the vectors they lead into are not changed.
    struct Authorised {
        Account* account = nullptr;
        Device* device = nullptr;
    };

    // Finds the device whose token the request carries, or gives the 401 to answer with. Three
    // cases differ: no bearer header, a revoked token, and a token not known, which is also what a
    // logged-out device gets.
    std::variant<Authorised, Reply> authorise(const net::HttpRequest& request) {
        const std::string* header = request.header("authorization");
        if (!header || !header->starts_with("Bearer ")) return fault(401, "unauthorized", "sign in first");
        // Seven characters is the length of "Bearer ", with its space.
        const std::string token = header->substr(7);
        for (auto& a : stored.accounts)
            for (auto& d : a.devices)
                if (d.token == token) {
                    // Each authorised request counts as a sign of life, also when route refuses it
                    // later for another reason.
                    d.last_seen_at = now_seconds();
                    return Authorised{&a, &d};
                }
        if (stored.revoked_tokens.contains(token))
            return fault(401, "device_revoked", "this device was revoked");
        return fault(401, "unauthorized", "the token is not known");
    }

    // Adds a signed-in device with a new id and token. The reference returned is good until the
    // account's device list changes again.
    Device& add_device(Account& account, const Value& device) {
        Device d;
        d.id = new_id("dev-");
        d.name = text_of(device, "name");
        d.platform = text_of(device, "platform");
        // The counter keeps tokens distinct and the random part keeps them from being predictable.
        // Nine bytes make twelve base64 characters with no padding.
        d.token = "tok-" + std::to_string(stored.next_id++) + "-" + cloud::b64_encode(cloud::random_bytes(9));
        d.created_at = d.last_seen_at = now_seconds();
        account.devices.push_back(std::move(d));
        return account.devices.back();
    }

    // The common answer of registration and login: what a client needs to go on as this device,
    // with the wrapped key stored at registration.
    Reply signed_reply(const Account& account, const Device& device) {
        json::Object o;
        o["user_id"] = account.user_id;
        o["device_id"] = device.id;
        o["token"] = device.token;
        o["wrapped_vault_key"] = account.wrapped_vault_key;
        return json_reply(Value(std::move(o)));
    }

    // The request's route under /v1/ with its checks; the lock is held.
    Reply route(const net::HttpRequest& request, const std::string& body_text) {
        const std::string& method = request.method;
        // A path that does not decode is used as it came, and then normally ends in the 404 at the
        // bottom.
        const std::string path = text::percent_decode_strict(request.path).value_or(request.path);
        const std::string* agent = request.header("user-agent");
        if (!agent || *agent != cloud::cloud_user_agent) return invalid("the user agent is not Kelvo/0.2.3");

        // The routes that must carry a JSON body. Other requests, POST to /v1/auth/logout and
        // /v1/share among them, must come without one, so a new route with a body has to be added
        // here first.
        const bool with_body =
            method == "POST" &&
            (path == "/v1/auth/prelogin" || path == "/v1/auth/register" || path == "/v1/auth/login" ||
             path == "/v1/account/email" || path == "/v1/account/delete" || path == "/v1/sync" ||
             path == "/v1/ai/suggest");
        // The AI question keeps the key order the program declares, not byte order.
        const bool declared_order = path == "/v1/ai/suggest";
        Value body;
        if (with_body) {
            const std::string* type = request.header("content-type");
            if (!type || *type != "application/json")
                return invalid("the body is not sent as application/json");
            auto parsed = json::parse_value(body_text);
            if (!parsed) return invalid("the body is not JSON: " + parsed.error().text());
            if (declared_order) {
                if (auto fault = ask_fault(*parsed, body_text)) return invalid(*fault);
            } else if (json::write_compact(*parsed) != body_text) {
                // The body is parsed, written again and compared with what was sent, so spaces or
                // another key order are refused even though the JSON means the same.
                return invalid("the body is not compact JSON with its keys in byte order");
            }
            // An array or a bare number also survives the comparison above, so the type still
            // needs its own check.
            if (!parsed->is_object()) return invalid("the body is not an object");
            if (holds_null(*parsed)) return invalid("the body carries null");
            // From here on the handlers can take body to be an object with no null in it.
            body = std::move(*parsed);
        } else if (!body_text.empty() || request.header("content-type")) {
            // An empty body with a Content-Type header is refused too. This check runs before the
            // routes are matched, so such a request gets 400 even on an unknown path.
            return invalid("a body on a bodiless request");
        }

        const bool tokenless = path == "/v1/info" || path == "/v1/auth/register" || path == "/v1/auth/login";
        if (tokenless && request.header("authorization"))
            return invalid("an authorization header on " + path);

        if (method == "GET" && path == "/v1/info") {
            json::Object o;
            o["name"] = "kelvo-cloud";
            o["api"] = 1;
            o["registration"] = registration_open ? "open" : "closed";
            return json_reply(Value(std::move(o)));
        }
        if (method == "POST" && path == "/v1/auth/prelogin") {
            if (auto f = need_text(body, "email")) return invalid(*f);
            // The pointer is used up within this request, before the lock is released.
            Account* a = account_by_email(text_of(body, "email"));
            if (!a) return fault(404, "no_account", "no account has this e-mail");
            json::Object o;
            o["kdf"] = a->kdf;
            o["kdf_salt"] = a->kdf_salt;
            return json_reply(Value(std::move(o)));
        }
        if (method == "POST" && path == "/v1/auth/register") {
            // The list is built before the loop starts, so all the checks run even when an early
            // one fails. Each therefore tests for its key itself, and the first fault in this
            // order is the one reported.
            for (auto f : {need_bytes(body, "auth_key", 44), need_device(body), need_text(body, "email"),
                           need_object(body, "kdf"), need_bytes(body, "kdf_salt", 24),
                           need_bytes(body, "wrapped_vault_key", 96)})
                if (f) return invalid(*f);
            // Safe to dereference because need_object has passed for this key.
            const Value& kdf = *body.find("kdf");
            for (auto f :
                 {need_text(kdf, "alg"), need_uint(kdf, "m"), need_uint(kdf, "p"), need_uint(kdf, "t")})
                if (f) return invalid("kdf: " + *f);
            // Tested after the body's form, so a malformed registration gets 400 even while
            // registration is closed.
            if (!registration_open) return fault(403, "registration_closed", "registration is closed");
            if (account_by_email(text_of(body, "email")))
                return fault(409, "account_exists", "the e-mail is taken");
            Account a;
            a.user_id = new_id("user-");
            a.email = text_of(body, "email");
            a.auth_key = text_of(body, "auth_key");
            a.kdf = kdf;
            a.kdf_salt = text_of(body, "kdf_salt");
            a.wrapped_vault_key = text_of(body, "wrapped_vault_key");
            stored.accounts.push_back(std::move(a));
            // Taken after the push, which moves the account and may move the whole vector.
            Account& added = stored.accounts.back();
            Device& d = add_device(added, *body.find("device"));
            return signed_reply(added, d);
        }
        if (method == "POST" && path == "/v1/auth/login") {
            for (auto f : {need_bytes(body, "auth_key", 44), need_device(body), need_text(body, "email")})
                if (f) return invalid(*f);
            Account* a = account_by_email(text_of(body, "email"));
            if (!a) return fault(404, "no_account", "no account has this e-mail");
            // After five wrong keys the count stands at 5 and the sixth try gets 429, even with
            // the right key. No login can bring it down from there; a restore or a reset can.
            if (a->failures >= 5) return fault(429, "too_many_attempts", "wait a while");
            if (a->auth_key != text_of(body, "auth_key")) {
                ++a->failures;
                return fault(401, "bad_credentials", "wrong password");
            }
            // A good login clears the count, so four wrong tries followed by a right one start
            // again from zero.
            a->failures = 0;
            // Each login adds a new device with its own token, even when name and platform match
            // one already listed.
            Device& d = add_device(*a, *body.find("device"));
            return signed_reply(*a, d);
        }

        // Everything below needs this device's token.
        auto who = authorise(request);
        // Every route below runs only past this point, so an unknown path without a valid token
        // gets 401 rather than 404.
        if (auto* refused = std::get_if<Reply>(&who)) return *refused;
        Account& account = *std::get<Authorised>(who).account;
        Device& device = *std::get<Authorised>(who).device;

        if (method == "POST" && path == "/v1/auth/logout") {
            // Copied, because `device` is a reference into the vector that erase_if is about to
            // shift.
            const std::string id = device.id;
            // The token is not put among the revoked ones, so using it after logout gives
            // "unauthorized" and not "device_revoked".
            std::erase_if(account.devices, [&](const Device& d) { return d.id == id; });
            return json_reply(Value(json::Object{}));
        }
        if (method == "GET" && path == "/v1/account") {
            json::Object o;
            o["email"] = account.email;
            return json_reply(Value(std::move(o)));
        }
        if (method == "POST" && path == "/v1/account/email") {
            for (auto f : {need_bytes(body, "auth_key", 44), need_text(body, "email")})
                if (f) return invalid(*f);
            if (account.auth_key != text_of(body, "auth_key"))
                return fault(401, "bad_credentials", "wrong password");
            const std::string email = text_of(body, "email");
            // Finding the account itself is no conflict, so setting the e-mail it already has
            // succeeds.
            if (Account* other = account_by_email(email); other && other != &account)
                return fault(409, "account_exists", "the e-mail is taken");
            account.email = email;
            json::Object o;
            o["email"] = email;
            return json_reply(Value(std::move(o)));
        }
        if (method == "POST" && path == "/v1/account/delete") {
            if (auto f = need_bytes(body, "auth_key", 44)) return invalid(*f);
            if (account.auth_key != text_of(body, "auth_key"))
                return fault(401, "bad_credentials", "wrong password");
            // Copied for the same reason as in logout: `account` refers into the vector being
            // erased from.
            const std::string id = account.user_id;
            std::erase_if(stored.accounts, [&](const Account& a) { return a.user_id == id; });
            return json_reply(Value(json::Object{}));
        }
        if (method == "POST" && path == "/v1/share") {
            // Sixteen random bytes make 24 base64 characters ending in two '='. With those
            // stripped and '+' and '/' replaced, the room id is 22 characters that can stand in a
            // URL unescaped.
            auto room_id = cloud::b64_encode(cloud::random_bytes(16));
            for (auto& c : room_id) c = c == '+' ? '-' : c == '/' ? '_' : c;
            while (room_id.ends_with('=')) room_id.pop_back();
            // Random, so that a guessed ticket opens nothing; hex, as it travels in a query.
            std::string ticket = "tk-" + std::to_string(stored.next_id++) + "-";
            text::hex_append(ticket, cloud::random_bytes(8));
            // The room has to be known to the relay before the client can connect with the ticket
            // it gets back.
            relay.add_room(room_id, ticket);
            json::Object o;
            o["room"] = room_id;
            o["ticket"] = ticket;
            return json_reply(Value(std::move(o)));
        }
        if (method == "POST" && path == "/v1/ai/suggest") {
            if (!ai_available)
                return fault(403, "ai_unavailable", "AI suggestions are not available for this account");
            // Sent exactly as set, with no check that it is JSON, so a test can also try the
            // client on a broken answer.
            return {200, ai_answer, {}};
        }
        if (method == "GET" && path == "/v1/devices") {
            json::Array list;
            for (const auto& d : account.devices) {
                json::Object o = device_fields(d, false);
                // Marks the device whose token made this request.
                o["current"] = d.id == device.id;
                list.push_back(Value(std::move(o)));
            }
            json::Object o;
            o["devices"] = Value(std::move(list));
            return json_reply(Value(std::move(o)));
        }
        if (method == "DELETE" && path.starts_with("/v1/devices/")) {
            // Twelve characters is the length of "/v1/devices/". The path was percent-decoded
            // above, so the id is compared in plain form.
            const std::string id = path.substr(12);
            auto it = std::ranges::find_if(account.devices, [&](const Device& d) { return d.id == id; });
            if (it == account.devices.end()) return fault(404, "not_found", "no such device");
            // Taken before the erase, which destroys the device that holds the token. A device may
            // revoke itself and then gets "device_revoked" on its next request.
            stored.revoked_tokens.insert(it->token);
            account.devices.erase(it);
            return json_reply(Value(json::Object{}));
        }
        if (method == "GET" && path == "/v1/sync") {
            auto since_text = net::query_param(request.query, "since");
            if (!since_text || since_text->empty() ||
                since_text->find_first_not_of("0123456789") != std::string::npos)
                return invalid("since is not a decimal number");
            const std::uint64_t since = std::stoull(*since_text);
            // Items are kept by id, but a pull has to go by rev, so the newer ones are gathered
            // with their rev first and sorted on it.
            std::vector<std::pair<std::uint64_t, const std::string*>> newer;
            for (const auto& [id, item] : account.items)
                if (item.rev > since) newer.emplace_back(item.rev, &id);
            std::ranges::sort(newer);
            json::Array items;
            // Starts at since, so a pull that finds nothing hands the same cursor back.
            std::uint64_t cursor = since;
            // With page_size 2, since 3 and items at revs 4, 6 and 9, this sends 4 and 6 with
            // cursor 6 and more set. The next pull, from 6, sends 9 with more unset. The order by
            // rev is what keeps the cursor from passing an unsent item.
            for (std::size_t i = 0; i < newer.size() && i < page_size; ++i) {
                const Item& item = account.items.at(*newer[i].second);
                items.push_back(wire_item_value(*newer[i].second, item));
                cursor = item.rev;
            }
            json::Object o;
            o["items"] = Value(std::move(items));
            o["cursor"] = cursor;
            o["more"] = newer.size() > page_size;
            return json_reply(Value(std::move(o)));
        }
        if (method == "POST" && path == "/v1/sync") {
            const Value* changes = body.find("changes");
            if (!changes || !changes->is_array()) return invalid("missing key changes");
            if (changes->as_array().size() > 200) return invalid("more than 200 changes");
            // The whole batch is checked before any of it is applied, so a 400 leaves the items as
            // they were.
            for (const auto& c : changes->as_array()) {
                if (!c.is_object()) return invalid("a change is not an object");
                for (auto f : {need_uint(c, "base_rev"), need_text(c, "id")})
                    if (f) return invalid(*f);
                const Value* deleted = c.find("deleted");
                if (!deleted || !deleted->is_bool()) return invalid("missing key deleted");
                if (auto f = need_text(c, "blob")) return invalid(*f);
                // A deletion must have an empty blob; another change must have valid base64, of
                // whatever length.
                if (deleted->as_bool() ? !text_of(c, "blob").empty() : !!need_bytes(c, "blob", 0))
                    return invalid("blob is not standard base64 or not empty for a deletion");
            }
            json::Array results;
            for (const auto& c : changes->as_array()) {
                const std::string id = text_of(c, "id");
                auto it = account.items.find(id);
                // An item the server does not have counts as rev 0, so a client creates one with
                // base_rev 0. A deleted item still has its rev, and writing over it needs that
                // one.
                const std::uint64_t current = it == account.items.end() ? 0 : it->second.rev;
                json::Object r;
                r["id"] = id;
                // Accepted only if the client built on the current rev. With the account at 7 and
                // the item at 5, base_rev 5 is accepted and the item becomes 8, while base_rev 4
                // is a conflict. If the same id comes twice in a batch with base_rev 5, the second
                // one meets 8 and conflicts.
                if (uint_of(c, "base_rev") == current) {
                    Item& item = account.items[id];
                    item.rev = ++account.rev;
                    item.deleted = c.find("deleted")->as_bool();
                    item.blob = text_of(c, "blob");
                    r["status"] = "ok";
                    r["rev"] = item.rev;
                } else {
                    r["status"] = "conflict";
                    // For an id the server does not have there is nothing to hand back, so the
                    // result has the status alone.
                    if (conflict_item && it != account.items.end())
                        r["item"] = wire_item_value(id, it->second);
                }
                // One result per change and in the same order; a conflict does not stop the
                // changes after it.
                results.push_back(Value(std::move(r)));
            }
            json::Object o;
            o["results"] = Value(std::move(results));
            return json_reply(Value(std::move(o)));
        }
        return fault(404, "not_found", "no route " + method + " " + path);
    }

    // The /_test/ control routes, for a server in another process.
    Reply control(const net::HttpRequest& request, const std::string& body_text);

    // Puts the stored state, the settings and the log back to how a new server starts. The caller
    // holds the lock. Connection numbers, the count of served requests and package_ceiling carry
    // on unchanged, and open connections are not ended here.
    void reset_locked() {
        stored = {};
        page_size = 500;
        registration_open = true;
        conflict_item = true;
        scripted.clear();
        delay = std::chrono::milliseconds(0);
        close_rule.reset();
        repeat_rule.reset();
        after_answer = AfterAnswer::KeepAlive;
        swallowed = 0;
        refuse_next_connection = false;
        requests.clear();
        relay.reset();
        ai_answer = default_ai_answer;
        ai_available = true;
        update_manifest = Reply{204, {}, {}};
        update_packages.clear();
    }

    // One answer of the update routes, written as its mode says; false ends the connection.
    asio::awaitable<bool> serve_update(TlsStream& stream, const net::HttpRequest& request) {
        std::string head;
        std::string body;
        PackageMode mode = PackageMode::Whole;
        bool manifest = false;
        {
            // The answer is copied out under the lock, which ends with this block. The writes
            // below suspend the coroutine, which may resume on the other thread, and a mutex must
            // be released by the thread that took it.
            std::lock_guard lock(mutex);
            if (request.path == "/updates/latest.json") {
                manifest = true;
                head = "HTTP/1.1 " + cloud::status_line(update_manifest.status) + "\r\n";
                body = update_manifest.body;
                // A 204 has no body by definition, so bytes a test set with it are not sent.
                if (update_manifest.status == 204) body.clear();
            } else if (auto it = update_packages.find(request.path.substr(std::min<std::size_t>(
                           request.path.size(), std::string_view("/updates/packages/").size())));
                       request.path.starts_with("/updates/packages/") && it != update_packages.end()) {
                // The lookup above runs before the prefix is tested, which is why it caps the
                // substr position: a position past the end of a short path would throw.
                body = it->second.first;
                mode = it->second.second;
                head = std::string("HTTP/1.1 ") +
                       (mode == PackageMode::Fails ? "500 Internal Server Error" : "200 OK") + "\r\n";
                if (mode == PackageMode::Fails) body = "no package today";
            } else {
                head = "HTTP/1.1 404 Not Found\r\n";
                body = "no such update file";
            }
        }
        head +=
            manifest ? "Content-Type: application/json\r\n" : "Content-Type: application/octet-stream\r\n";
        // Taken before a Cut package is halved, so that its Content-Length still promises the full
        // size.
        const std::size_t announced = body.size();
        // One past the updater's limit on what it holds in memory.
        if (mode == PackageMode::Overstated)
            head += "Content-Length: " + std::to_string(package_ceiling.load() + 1) + "\r\n";
        else if (mode != PackageMode::NoLength)
            head += "Content-Length: " + std::to_string(announced) + "\r\n";
        // The header then names the small package's size and chunked coding together. In HTTP/1.1
        // the chunked coding decides where the body ends, so the stream can run far past the
        // length announced.
        if (mode == PackageMode::Understated) head += "Transfer-Encoding: chunked\r\n";
        // These modes send exactly the length they announce, so the connection can serve another
        // request. The others end it: without a length the close itself marks the end, and a cut
        // body leaves the client waiting for the rest.
        const bool keep =
            mode == PackageMode::Whole || mode == PackageMode::Slow || mode == PackageMode::Fails;
        head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        // A package of 1000 bytes announces 1000 and sends 500.
        if (mode == PackageMode::Cut) body.resize(body.size() / 2);
        std::error_code ec;
        co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
        if (mode == PackageMode::Slow) {
            // Enough pauses that a download spans several progress intervals.
            const std::size_t step = std::max<std::size_t>(1, body.size() / 8);
            // A body of 805 bytes gives a step of 100 and so nine pieces, the last of 5 bytes.
            // Each is followed by a pause of 100 ms, about 0.9 seconds in all.
            for (std::size_t at = 0; !ec && at < body.size(); at += step) {
                co_await asio::async_write(stream,
                                           asio::buffer(body.data() + at, std::min(step, body.size() - at)),
                                           asio::redirect_error(asio::use_awaitable, ec));
                asio::steady_timer pause(stream.get_executor(), std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        } else if (mode == PackageMode::Understated) {
            // Made as it goes: the server never holds what it sends.
            const std::string piece(1 << 20, 'u');
            // One byte more than the ceiling: at the default of 256 MiB that is 256 chunks of 1
            // MiB and a last one of a single byte.
            for (std::uint64_t left = package_ceiling.load() + 1; !ec && left > 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
                // Chunk sizes are written in hexadecimal, so a full piece of 1048576 bytes is
                // announced as 100000.
                const std::string size_line = fmt::format("{:x}\r\n", n);
                // The buffers only point at size_line and piece; both live in the coroutine's
                // frame and so last through the suspended write.
                const std::array<asio::const_buffer, 3> chunk{
                    asio::buffer(size_line), asio::buffer(piece.data(), n), asio::buffer("\r\n", 2)};
                co_await asio::async_write(stream, chunk, asio::redirect_error(asio::use_awaitable, ec));
                left -= n;
            }
            // A chunk of size zero ends the body, so to the client the oversized package is
            // complete and well formed.
            if (!ec)
                co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5),
                                           asio::redirect_error(asio::use_awaitable, ec));
        } else if (!ec) {
            co_await asio::async_write(stream, asio::buffer(body),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!keep) {
            // Ends the TLS stream in order, so for a cut package the missing bytes show against
            // the Content-Length and not as a broken connection.
            co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
            co_return false;
        }
        co_return !ec;
    }

    // A connection's socket in `connections` while its coroutine runs.
    struct Served {
        Impl& impl;
        int fd;
        // Makes the connection reachable for kill_locked from before its handshake on.
        Served(Impl& impl, int fd) : impl(impl), fd(fd) {
            std::lock_guard lock(impl.connections_mutex);
            impl.connections.insert(fd);
        }
        // In serve this object is a local and the stream a parameter, so the entry goes before the
        // socket closes. The other way round, the system could give the number to a new connection
        // while the old entry still stood.
        ~Served() {
            std::lock_guard lock(impl.connections_mutex);
            impl.connections.erase(fd);
        }
        Served(const Served&) = delete;
        Served& operator=(const Served&) = delete;
    };

    // As if the process died: every connection ends (after what was written
    // on it), and the next one to come is turned away. The lock is held.
    void kill_locked() {
        // Taken inside the server's mutex. Served takes this one alone, so the two cannot wait for
        // each other.
        std::lock_guard lock(connections_mutex);
        // Shut down, not closed: the descriptor still belongs to its stream. The pending read of
        // each coroutine fails, and the coroutine returns and closes it.
        for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
        refuse_next_connection = true;
    }

    // Leaves out the connection number, since a client repeats a dropped request on a new
    // connection.
    static bool same_request(const LoggedRequest& a, const LoggedRequest& b) {
        return a.method == b.method && a.target == b.target && a.headers == b.headers && a.body == b.body;
    }

    // One connection from handshake to end: reads requests one after another and answers each
    // before reading the next. A co_return without a TLS shutdown just drops the connection, which
    // is how the faults asked for by tests look to the client.
    asio::awaitable<void> serve(TlsStream stream) {
        Served served_here(*this, stream.lowest_layer().native_handle());
        std::error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::uint64_t connection = 0;
        {
            std::lock_guard lock(mutex);
            // Numbers are given after the handshake, so a connection that fails it leaves no gap
            // in the log.
            connection = next_connection++;
        }
        // Outlives the loop's turns, as one read may bring bytes of the next request along.
        std::string buffer;
        bool answered = false;  // a request under /v1/ was answered on this connection
        for (;;) {
            std::size_t head_end =
                co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, 1 << 20), "\r\n\r\n",
                                                asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // head_end counts the four characters of the blank line, which are left off here. The
            // buffer may already hold part of the body behind it.
            auto request = net::http_parse_request(std::string_view(buffer).substr(0, head_end - 4));
            if (!request) co_return;
            std::size_t length = 0;
            if (const std::string* cl = request->header("content-length")) length = std::stoull(*cl);
            // With a head of 300 bytes, a length of 100 and 350 bytes in the buffer, 50 are still
            // missing.
            if (buffer.size() < head_end + length) {
                std::size_t missing = head_end + length - buffer.size();
                co_await asio::async_read(stream, asio::dynamic_buffer(buffer),
                                          asio::transfer_exactly(missing),
                                          asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
            }
            std::string body = buffer.substr(head_end, length);
            // Removes this request alone, so bytes that follow it start the next turn.
            buffer.erase(0, head_end + length);
            // Control requests stay out of the log, use up no close rule or scripted answer, and
            // are not delayed, so steering a test does not disturb what it measures.
            const bool is_control = request->path.starts_with("/_test/");
            const bool relay_socket = ShareRelay::wants(*request);

            Reply reply;
            std::optional<CloseMode> close;
            std::chrono::milliseconds wait{0};
            AfterAnswer then = AfterAnswer::KeepAlive;
            {
                // Decides this request's fate in one go and copies the settings, so the waits and
                // writes below need no lock. A change made by a test after this point counts from
                // the next request on.
                std::lock_guard lock(mutex);
                if (!is_control) {
                    LoggedRequest logged{connection,
                                         request->method,
                                         request->path + (request->query.empty() ? "" : "?" + request->query),
                                         {request->headers.begin(), request->headers.end()},
                                         body};
                    // Looked at before close_rule and used up by the next ordinary request,
                    // whether or not that one is the repeat. Only an identical request is dropped
                    // again.
                    if (repeat_rule && !relay_socket) {
                        if (same_request(repeat_rule->second, logged)) close = repeat_rule->first;
                        repeat_rule.reset();
                    } else if (close_rule && !relay_socket && close_rule->skip-- == 0) {
                        // Reached when the countdown in the condition meets 0. Requests before
                        // that fall through to the swallowed check.
                        close = close_rule->mode;
                        if (close_rule->and_repeat) repeat_rule = std::pair{close_rule->mode, logged};
                        close_rule.reset();
                    } else if (swallowed > 0 && !relay_socket) {
                        --swallowed;
                        close = CloseMode::AfterApplying;
                    }
                    // Logged before it is dropped or answered, so a test sees requests the client
                    // got no answer to.
                    requests.push_back(std::move(logged));
                    wait = delay;
                    then = after_answer;
                    // An answer in this mode still says keep-alive; the connection is dropped when
                    // the next request arrives on it. The client thus meets a kept connection that
                    // has gone dead.
                    if (then == AfterAnswer::Close && answered && !relay_socket)
                        close = CloseMode::BeforeReading;
                }
            }
            if (relay_socket) {
                // The relay takes the stream, the request and the bytes already read past it.
                // Returning removes the descriptor from `connections`, so a later kill_locked no
                // longer reaches this socket.
                relay.serve(std::move(stream), std::move(*request), std::move(buffer));
                co_return;
            }
            // The request has been read and logged by now, but nothing of it was applied.
            if (close == CloseMode::BeforeReading) co_return;
            // Update requests branch off here, past the log and the BeforeReading drop but ahead
            // of the delay, the scripted answers and the other close modes.
            if (request->path.starts_with("/updates/")) {
                if (!co_await serve_update(stream, *request)) co_return;
                continue;
            }
            // The wait holds no lock and blocks no thread, so other connections are served
            // meanwhile.
            if (wait.count() > 0) {
                asio::steady_timer timer(stream.get_executor(), wait);
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            {
                std::lock_guard lock(mutex);
                if (is_control) {
                    reply = control(*request, body);
                } else if (!scripted.empty()) {
                    reply = scripted.front();
                    scripted.pop_front();
                } else {
                    reply = route(*request, body);
                }
                // Counts control requests and swallowed ones too, but not update or relay
                // requests, nor those dropped before this point.
                ++served;
            }
            // The change is in the stored state but the client never hears of it, so a repeat
            // meets the new state.
            if (close == CloseMode::AfterApplying) co_return;
            std::string bytes = response_bytes(reply, true);
            // A response of 200 bytes, headers included, is cut at 100 and the connection dropped.
            if (close == CloseMode::Halfway) bytes.resize(bytes.size() / 2);
            co_await asio::async_write(stream, asio::buffer(bytes),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec || close == CloseMode::Halfway) co_return;
            answered = answered || !is_control;
            // The answer has been written in full before the kill, so this client has its result
            // and loses the connection afterwards.
            if (then == AfterAnswer::Kill) {
                std::lock_guard lock(mutex);
                kill_locked();
                co_return;
            }
        }
    }

    // Takes connections until the acceptor fails or is closed. The handshake is left to serve, so
    // a slow client does not hold up the next one.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            std::error_code ec;
            Tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            bool refuse = false;
            {
                std::lock_guard lock(mutex);
                // Read and cleared in one step under the lock, so a kill turns away just one
                // connection.
                refuse = std::exchange(refuse_next_connection, false);
            }
            if (refuse) {
                // Reset rather than closed in order, as by a port nobody listens on.
                socket.set_option(asio::socket_base::linger(true, 0), ec);
                socket.close(ec);
                continue;
            }
            // The stream is moved into the coroutine's frame, which owns the socket from then on.
            asio::co_spawn(io, serve(TlsStream(std::move(socket), tls)), asio::detached);
        }
    }
};

// Answers the /_test/ routes, which mirror most of the public setters. serve calls it with the
// lock held, so it touches the state directly; calling one of the public methods that lock from
// here would deadlock.
Reply CloudServer::Impl::control(const net::HttpRequest& request, const std::string& body_text) {
    const std::string& path = request.path;
    // An empty body or one that is not JSON becomes an empty object, so its fields take their
    // defaults and no fault is given.
    Value body = json::parse_value(body_text.empty() ? "{}" : body_text).value_or(Value(json::Object{}));
    if (path == "/_test/reset") {
        reset_locked();
        return json_reply(Value(json::Object{}));
    }
    if (path == "/_test/snapshot") return json_reply(stored_value(stored));
    if (path == "/_test/restore") {
        // Replaces accounts, revoked tokens and the id counter; settings and the log stay as they
        // are.
        stored = stored_from(body);
        return json_reply(Value(json::Object{}));
    }
    if (path == "/_test/log") {
        json::Array list;
        for (const auto& r : requests) {
            json::Object o;
            o["connection"] = r.connection;
            o["method"] = r.method;
            o["target"] = r.target;
            json::Object headers;
            for (const auto& [k, v] : r.headers) headers[k] = v;
            o["headers"] = Value(std::move(headers));
            o["body"] = r.body;
            list.push_back(Value(std::move(o)));
        }
        // DELETE hands out the log and empties it under the same lock, so no request falls between
        // the two.
        if (request.method == "DELETE") requests.clear();
        return json_reply(Value(std::move(list)));
    }
    if (path == "/_test/settings") {
        // Each setting changes only when its key is present with the right type. One call can thus
        // change a single setting and leave the others.
        if (const Value* v = body.find("page_size"); v && v->type() == Value::Type::UInt)
            page_size = v->as_uint();
        if (const Value* v = body.find("registration_open"); v && v->is_bool())
            registration_open = v->as_bool();
        if (const Value* v = body.find("conflict_item"); v && v->is_bool()) conflict_item = v->as_bool();
        if (const Value* v = body.find("ai_answer"); v && v->is_string()) ai_answer = v->as_string();
        if (const Value* v = body.find("ai_available"); v && v->is_bool()) ai_available = v->as_bool();
        if (const Value* v = body.find("relay_guest_limit"); v && v->type() == Value::Type::UInt)
            relay.set_guest_limit(v->as_uint());
        if (const Value* v = body.find("relay_backlog"); v && v->type() == Value::Type::UInt)
            relay.set_backlog_limit(v->as_uint());
        if (const Value* v = body.find("delay_ms"); v && v->type() == Value::Type::UInt)
            delay = std::chrono::milliseconds(v->as_uint());
        if (const Value* v = body.find("after_answer"); v && v->is_string())
            after_answer = v->as_string() == "close"  ? AfterAnswer::Close
                           : v->as_string() == "kill" ? AfterAnswer::Kill
                                                      : AfterAnswer::KeepAlive;
        return json_reply(Value(json::Object{}));
    }
    if (path == "/_test/script") {
        // A count that is absent or 0 means one answer.
        const int count = static_cast<int>(uint_of(body, "count") ? uint_of(body, "count") : 1);
        for (int i = 0; i < count; ++i)
            scripted.push_back({static_cast<int>(uint_of(body, "status")), text_of(body, "body"),
                                text_of(body, "location")});
        return json_reply(Value(json::Object{}));
    }
    if (path == "/_test/close") {
        // Any other text, an absent one included, means BeforeReading.
        const std::string when = text_of(body, "when");
        CloseMode mode = when == "after_applying" ? CloseMode::AfterApplying
                         : when == "halfway"      ? CloseMode::Halfway
                                                  : CloseMode::BeforeReading;
        const Value* and_repeat = body.find("and_repeat");
        close_rule = CloseRule{mode, static_cast<int>(uint_of(body, "skip")),
                               and_repeat && and_repeat->is_bool() && and_repeat->as_bool()};
        return json_reply(Value(json::Object{}));
    }
    if (path.starts_with("/_test/share/")) {
        // The relay gives either a value to send or a text naming the fault, which becomes a 404.
        auto done = relay.control(path.substr(std::string_view("/_test/share/").size()), body);
        if (auto* fault_text = std::get_if<std::string>(&done)) return fault(404, "not_found", *fault_text);
        return json_reply(std::get<Value>(done));
    }
    if (path == "/_test/update") {
        // A status left out means 200, while the state after a reset is a 204 with no manifest.
        update_manifest = Reply{static_cast<int>(uint_of(body, "status") ? uint_of(body, "status") : 200),
                                text_of(body, "manifest"),
                                {}};
        return json_reply(Value(json::Object{}));
    }
    if (path == "/_test/update_package") {
        // Package bytes travel as base64, since JSON text cannot carry arbitrary bytes.
        auto bytes = cloud::b64_decode_strict(text_of(body, "base64"));
        if (!bytes) return invalid("base64 is not standard base64");
        const std::string mode = text_of(body, "mode");
        PackageMode m = mode == "no_length"    ? PackageMode::NoLength
                        : mode == "slow"       ? PackageMode::Slow
                        : mode == "cut"        ? PackageMode::Cut
                        : mode == "fails"      ? PackageMode::Fails
                        : mode == "overstated" ? PackageMode::Overstated
                                               : PackageMode::Whole;
        // A package under a name already in use is replaced, with its mode.
        update_packages[text_of(body, "name")] = {std::string(bytes->begin(), bytes->end()), m};
        return json_reply(Value(json::Object{}));
    }
    return fault(404, "not_found", "no control route " + path);
}

// Builds the whole server before it hands anything out: keys, certificates, the authority's file
// in dir, the TLS context, the listener and last the threads. A failure on the way returns an
// error while no thread is running yet, so dropping impl is enough to clean up.
Result<std::unique_ptr<CloudServer>> CloudServer::start(const std::filesystem::path& dir,
                                                        CloudServerOptions options) {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    auto impl = std::make_unique<Impl>();
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr leaf_key(EVP_EC_gen("P-256"));
    if (!ca_key || !leaf_key) return std::unexpected(Error::io("cannot make test keys"));
    // Shared by the servers of one process: the first takes 1 for its authority and 2 for its
    // leaf, the second 3 and 4.
    static std::atomic<long> serial{1};
    // Each server's authority has a name of its own, so a client may trust two at once.
    const long ca_serial = serial++;
    CertPtr ca = make_cert(ca_key.get(), ca_key.get(), nullptr, "Kelvo test CA " + std::to_string(ca_serial),
                           true, "", ca_serial);
    std::string names;
    for (const auto& dns : options.dns_names) names += (names.empty() ? "" : ",") + ("DNS:" + dns);
    if (options.ip_name) names += (names.empty() ? "" : ",") + std::string("IP:127.0.0.1");
    CertPtr leaf =
        ca ? make_cert(leaf_key.get(), ca_key.get(), ca.get(), "127.0.0.1", false, names, serial++) : nullptr;
    if (!ca || !leaf) return std::unexpected(Error::io("cannot make test certificates"));

    // Only the authority's certificate is written to disk, for clients to trust; both private keys
    // stay in memory.
    impl->ca_path = dir / "ca.pem";
    {
        std::ofstream out(impl->ca_path, std::ios::binary | std::ios::trunc);
        out << cert_pem(ca.get());
        if (!out) return std::unexpected(Error::io("cannot write " + impl->ca_path.string()));
    }
    ::chmod(impl->ca_path.c_str(), 0600);

    std::error_code ec;
    const std::string leaf_text = cert_pem(leaf.get());
    const std::string key_text = key_pem(leaf_key.get());
    // The chain holds the leaf alone. A client completes it with the authority it loads from
    // ca_file.
    impl->tls.use_certificate_chain(asio::buffer(leaf_text), ec);
    if (!ec) impl->tls.use_private_key(asio::buffer(key_text), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected(Error::io("tls set-up: " + ec.message()));

    // Port 0 lets the system choose a free one, so several servers can run side by side. The
    // number is known only after the bind and is read back below.
    Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(Error::io("listen: " + ec.message()));
    impl->port = impl->acceptor.local_endpoint().port();
    // Spawned before the threads start, because run() returns at once on an io_context that has no
    // work.
    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    // The pointer to io stays good when impl is moved below: the unique_ptr changes hands, not the
    // Impl it owns.
    for (int i = 0; i < 2; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
    return std::unique_ptr<CloudServer>(new CloudServer(std::move(impl)));
}

CloudServer::CloudServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CloudServer::~CloudServer() {
    asio::post(impl_->io, [this] {
        std::error_code ec;
        impl_->acceptor.close(ec);
    });
    // Makes run() return without waiting for open connections. Coroutines still suspended are
    // destroyed later, together with io.
    impl_->io.stop();
    // The threads must end before impl_ goes: they use its io, and destroying a std::thread not
    // yet joined terminates the program.
    for (auto& t : impl_->threads) t.join();
}

std::uint16_t CloudServer::port() const {
    return impl_->port;
}
std::string CloudServer::address() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}
const std::filesystem::path& CloudServer::ca_file() const {
    return impl_->ca_path;
}
// What a client needs to reach this server: its address and the authority to trust.
cloud::CloudServer CloudServer::endpoint() const {
    return {address(), ca_file()};
}

// Like the setters below it, counts from the next request that takes the lock.
void CloudServer::set_page_size(std::size_t size) {
    std::lock_guard lock(impl_->mutex);
    impl_->page_size = size;
}
void CloudServer::set_registration_open(bool open) {
    std::lock_guard lock(impl_->mutex);
    impl_->registration_open = open;
}
void CloudServer::set_ai_answer(std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->ai_answer = std::move(body);
}
void CloudServer::set_ai_available(bool available) {
    std::lock_guard lock(impl_->mutex);
    impl_->ai_available = available;
}
// Goes to the relay directly, without Impl's mutex.
void CloudServer::set_relay_limits(std::size_t guests, std::size_t backlog) {
    impl_->relay.set_guest_limit(guests);
    impl_->relay.set_backlog_limit(backlog);
}
// The /_test/share/ route for tests in the same process: same relay call, with the body given as
// JSON text. Both a body that is not JSON and a fault from the relay come back as an invalid
// error.
Result<std::string> CloudServer::relay_control(const std::string& action, const std::string& body) {
    auto parsed = json::parse_value(body);
    if (!parsed) return std::unexpected(Error::invalid("the control body is not JSON"));
    auto done = impl_->relay.control(action, *parsed);
    if (auto* fault_text = std::get_if<std::string>(&done))
        return std::unexpected(Error::invalid(*fault_text));
    return json::write_compact(std::get<Value>(done));
}
void CloudServer::set_conflict_item(bool with_item) {
    std::lock_guard lock(impl_->mutex);
    impl_->conflict_item = with_item;
}
// Adds count copies behind the answers already queued. The location is for redirects and may stay
// empty.
void CloudServer::script(int status, std::string body, int count, std::string location) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < count; ++i) impl_->scripted.push_back({status, body, location});
}
void CloudServer::set_package_ceiling(std::uint64_t bytes) {
    impl_->package_ceiling = bytes;
}
void CloudServer::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->delay = delay;
}
// Replaces a rule still waiting, and also forgets a request whose repeat was due to be dropped.
void CloudServer::close_once(CloseMode mode, int skip, bool and_repeat) {
    std::lock_guard lock(impl_->mutex);
    impl_->close_rule = Impl::CloseRule{mode, skip, and_repeat};
    impl_->repeat_rule.reset();
}
// The next count requests are applied but not answered. A request that close_rule or repeat_rule
// takes is not counted.
void CloudServer::swallow_answers(int count) {
    std::lock_guard lock(impl_->mutex);
    impl_->swallowed = count;
}
void CloudServer::set_after_answer(AfterAnswer mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->after_answer = mode;
}
void CloudServer::set_update_manifest(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->update_manifest = Reply{status, std::move(body), {}};
}
void CloudServer::set_update_package(const std::string& name, std::string bytes, PackageMode mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->update_packages[name] = {std::move(bytes), mode};
}
// Returns a copy, so a test can go through it while the server goes on logging.
std::vector<LoggedRequest> CloudServer::log() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}
void CloudServer::clear_log() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}
// The stored state as text for restore, which may also be given to another server.
std::string CloudServer::snapshot() const {
    std::lock_guard lock(impl_->mutex);
    return json::write_compact(stored_value(impl_->stored));
}
void CloudServer::restore(const std::string& snapshot) {
    std::lock_guard lock(impl_->mutex);
    // Text that is not JSON leaves an empty state instead of the old one.
    impl_->stored = stored_from(json::parse_value(snapshot).value_or(Value(json::Object{})));
}
void CloudServer::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->reset_locked();
}
// Signs a device in without a request, making the account first if the e-mail is new. Nothing is
// logged, and a closed registration does not stop it.
CloudServer::SignedDevice CloudServer::add_device(const std::string& email) {
    std::lock_guard lock(impl_->mutex);
    Account* account = impl_->account_by_email(email);
    if (!account) {
        Account a;
        a.user_id = impl_->new_id("user-");
        a.email = email;
        // Random values of the sizes register asks for: 32, 16 and 72 bytes become 44, 24 and 96
        // base64 characters.
        a.auth_key = cloud::b64_encode(cloud::random_bytes(32));
        a.kdf_salt = cloud::b64_encode(cloud::random_bytes(16));
        a.wrapped_vault_key = cloud::b64_encode(cloud::random_bytes(72));
        impl_->stored.accounts.push_back(std::move(a));
        // Taken after the push, as the vector may have moved its accounts.
        account = &impl_->stored.accounts.back();
    }
    json::Object device;
    device["name"] = "test";
    device["platform"] = "linux";
    const Device& d = impl_->add_device(*account, Value(std::move(device)));
    return {account->user_id, d.id, d.token};
}

std::size_t CloudServer::requests_served() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->served;
}

}  // namespace kelvo::testing
