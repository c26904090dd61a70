/*
 * Checks how the cloud client normalises addresses, maps failures to error kinds, and decides when
 * to reuse a connection, follow a redirect or send again. The address and reason-phrase tests run
 * alone; the others use a fixture that starts a server in a temporary directory for each test.
 * Their usual path is to script a reply or arm a dropped connection, send through a client, then
 * compare the result with the server's log, where request counts and connection identities reveal
 * hidden resends. Arming has to come before the request it is meant for, and the log is cleared
 * first wherever earlier requests would spoil the count. Server settings vanish between tests but
 * carry over between the steps of one.
 */
#include "core/cloud/client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cloud/wire.h"
#include "tests/cloud_server.h"
#include "tests/temp_dir.h"

namespace kelvo::cloud {
namespace {

using testing::CloudServer;

TEST(CloudAddress, NormalFormAndTheHttpsRule) {
    struct Case {
        std::string in;
        std::string out;  // the address, or the error's code
    };
    const std::vector<Case> cases = {
        {"  cloud.example.com//  ", "https://cloud.example.com"},
        {"https://cloud.example.com/", "https://cloud.example.com"},
        {"HTTPS://Cloud.Example.com:443/api/", "HTTPS://Cloud.Example.com:443/api"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://[::1]:9/", "http://[::1]:9"},
        {"http://example.com", "insecure_server"},
        {"http://10.0.0.1", "insecure_server"},
        {"ftp://example.com", "insecure_server"},
        {"https://", "invalid"},
        {"https:////", "invalid"},
        {"", "invalid"},
        {"   ", "invalid"},
        {"https://exa mple.com", "invalid"},
    };
    for (const auto& c : cases) {
        auto address = parse_server_address(c.in);
        // Success and failure share one expected column: the address on success, otherwise the
        // code of the error's kind. The brackets in the failure text make blank inputs and outer
        // spaces visible.
        EXPECT_EQ(address ? *address : std::string(error_code(address.error().kind())), c.out)
            << "[" << c.in << "]";
    }
    EXPECT_EQ(error_message(parse_server_address("https://").error()), "the server address is not valid");
}

// 599 has no registered phrase, so it pins the placeholder that cloud errors also show for such a
// status.
TEST(CloudAddress, ReasonPhrases) {
    EXPECT_EQ(status_line(502), "502 Bad Gateway");
    EXPECT_EQ(status_line(500), "500 Internal Server Error");
    EXPECT_EQ(status_line(503), "503 Service Unavailable");
    EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

class CloudClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = CloudServer::start(dir.path());
        // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences
        // `server` when it did not start.
        ASSERT_TRUE(started) << error_message(started.error());
        server = std::move(*started);
    }

    // Builds a client for the fixture's server, trusting that server's own authority unless the
    // caller passes another one. The certificate test uses this to pair the right address with the
    // wrong authority.
    CloudClient client(std::optional<std::string> token = std::nullopt,
                       std::optional<std::filesystem::path> ca_file = std::nullopt) {
        auto made =
            cloud_client_new(server->address(), ca_file.value_or(server->ca_file()), std::move(token));
        // EXPECT rather than ASSERT, because ASSERT macros return void and this helper returns a
        // value.
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    // Declared before `server`, so it is destroyed after it: the server's directory outlives the
    // server.
    testing::TempDir dir{"kelvo-cloud-client"};
    std::unique_ptr<CloudServer> server;
};

// Shows that the code in the body decides the kind and the status does not: "unauthorized" gives
// DeviceRevoked with 401 and with 400 alike. Known codes carry fixed texts, so "taken by bob" is
// dropped, while "invalid" passes the server's message on.
TEST_F(CloudClientTest, FailingAnswersMapToTheirKinds) {
    struct Case {
        int status;
        std::string body;
        ErrorKind kind;
        std::string message;
    };
    // The last rows cover the fallbacks. "Invalid" with a capital is an unknown code, yet its
    // message is still shown under Cloud. A body that is HTML, empty, or has a missing or non-text
    // message is no server error at all, so the status line takes its place.
    const std::vector<Case> cases = {
        {401, R"({"code":"unauthorized","message":"x"})", ErrorKind::DeviceRevoked,
         "cloud access was revoked for this device"},
        {400, R"({"code":"unauthorized","message":"x"})", ErrorKind::DeviceRevoked,
         "cloud access was revoked for this device"},
        {403, R"({"code":"device_revoked","message":"x"})", ErrorKind::DeviceRevoked,
         "cloud access was revoked for this device"},
        {409, R"({"code":"account_exists","message":"taken by bob"})", ErrorKind::AccountExists,
         "an account with this name already exists"},
        {400, R"({"code":"invalid","message":"the blob is odd"})", ErrorKind::Invalid, "the blob is odd"},
        {404, R"({"code":"no_account","message":"x"})", ErrorKind::NoAccount,
         "there is no account with this e-mail"},
        {401, R"({"code":"bad_credentials","message":"x"})", ErrorKind::BadCredentials,
         "the account name or master password is wrong"},
        {429, R"({"code":"too_many_attempts","message":"x"})", ErrorKind::TooManyAttempts,
         "too many failed attempts; try again later"},
        {403, R"({"code":"registration_closed","message":"x"})", ErrorKind::RegistrationClosed,
         "new accounts are not accepted on this server"},
        {418, R"({"code":"Invalid","message":"case counts"})", ErrorKind::Cloud, "cloud error: case counts"},
        {500, "<html><body>oops</body></html>", ErrorKind::Cloud,
         "cloud error: the server answered 500 Internal Server Error"},
        {599, "", ErrorKind::Cloud, "cloud error: the server answered 599 <unknown status code>"},
        {400, R"({"code":"invalid"})", ErrorKind::Cloud, "cloud error: the server answered 400 Bad Request"},
        {400, R"({"code":"invalid","message":5})", ErrorKind::Cloud,
         "cloud error: the server answered 400 Bad Request"},
    };
    // One client serves all the cases, so a failing status must also leave it usable for the next
    // request.
    auto c = client();
    for (const auto& k : cases) {
        server->script(k.status, k.body);
        auto sent = cloud_send(c, {Method::Get, "/v1/account", std::nullopt});
        ASSERT_FALSE(sent) << k.body;
        EXPECT_EQ(sent.error().kind(), k.kind) << k.body;
        EXPECT_EQ(error_message(sent.error()), k.message) << k.body;
    }
}

TEST_F(CloudClientTest, SuccessBodiesAreTextEvenWhenDamaged) {
    auto c = client();
    // The body looks like a server error, but a 200 makes it a success: error codes are read only
    // once the status is outside 2xx.
    server->script(200, R"({"code":"invalid","message":"m"})");
    auto sent = cloud_send(c, {Method::Get, "/v1/account", std::nullopt});
    ASSERT_TRUE(sent);
    // cloud_call wants its record.
    server->script(200, R"({"code":"invalid","message":"m"})");
    auto read = cloud_call<AccountResponse>(c, {Method::Get, "/v1/account", std::nullopt});
    ASSERT_FALSE(read);
    // Column 32 is the closing brace of the 32-character body, the point where the record ends
    // without the field.
    EXPECT_EQ(error_message(read.error()),
              "cloud error: unexpected answer: missing field `email` at line 1 column 32");
    // The byte FF can't occur in UTF-8. The reply is repaired before it is parsed, so the record
    // still reads and the one bad byte becomes the three bytes EF BF BD.
    server->script(200, "{\"email\":\"a\xFF\"}");
    auto lossy = cloud_call<AccountResponse>(c, {Method::Get, "/v1/account", std::nullopt});
    ASSERT_TRUE(lossy);
    EXPECT_EQ(lossy->email, "a\xEF\xBF\xBD");
    // An empty body on a 2xx status is a success holding an empty string, not an error.
    server->script(204, "");
    EXPECT_EQ(cloud_send(c, {Method::Get, "/v1/account", std::nullopt}), std::string());
}

// A streamed body is bounded twice: by the length it announces, refused
// before any of it is taken, and by what actually arrives when it announces none.
TEST_F(CloudClientTest, StreamedBodiesStopAtTheirLimit) {
    // "long" and "fits" announce no length, so only counting the arriving bytes can stop them.
    // "claimed" holds just 1000 bytes but announces more than its limit, so it has to be refused
    // on the announcement alone.
    server->set_update_package("long", std::string(300000, 'n'), testing::PackageMode::NoLength);
    server->set_update_package("claimed", std::string(1000, 'c'), testing::PackageMode::Overstated);
    server->set_update_package("fits", std::string(100000, 'f'), testing::PackageMode::NoLength);
    struct Case {
        const char* name;
        std::uint64_t limit;
        bool refused;
        // An upper bound on the bytes handed to on_body when the transfer is refused, and the
        // exact count when it is not.
        std::uint64_t most_taken;
    };
    // The limit is inclusive: 100000 bytes against a limit of 100000 pass. For "long", the chunk
    // that would cross 100000 must not reach the callback, or `taken` would exceed the bound.
    const Case cases[] = {
        {"long", 100000, true, 100000},
        {"claimed", 256ull << 20, true, 0},
        {"fits", 100000, false, 100000},
    };
    for (const auto& k : cases) {
        // A new client per case keeps a transfer stopped midway from influencing the connection of
        // the next one.
        auto c = client();
        std::uint64_t taken = 0;
        CloudRequest request;
        request.url = server->address() + "/updates/packages/" + k.name;
        request.max_body = k.limit;
        // Returns true throughout, so a stopped transfer can only come from max_body and not from
        // the callback.
        request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t>) {
            taken += chunk.size();
            return true;
        };
        auto reply = c.transfer(request);
        EXPECT_LE(taken, k.most_taken) << k.name;
        if (!k.refused) {
            ASSERT_TRUE(reply) << k.name << ": " << error_message(reply.error());
            EXPECT_EQ(taken, k.most_taken) << k.name;
            continue;
        }
        ASSERT_FALSE(reply) << k.name;
        EXPECT_EQ(reply.error().kind(), ErrorKind::TooLarge) << k.name;
    }
}

TEST_F(CloudClientTest, HeadersAndBodiesGoOutAsTheServerExpects) {
    // Replies are discarded below, since only what the server logged matters. The sends are
    // sequential, so log[0] is the anonymous request and log[1] to log[3] are the signed-in ones
    // in order.
    auto anonymous = client();
    auto signed_in = client("tok-1");
    (void)cloud_send(anonymous, {Method::Get, "/v1/info", std::nullopt});
    (void)cloud_send(signed_in, {Method::Post, "/v1/auth/logout", std::nullopt});
    json::Object body;
    // Inserted before auth_key on purpose: the expected text has auth_key first, which shows that
    // the order written does not follow insertion.
    body["email"] = "z@example.com";
    body["auth_key"] = "A";
    (void)cloud_send(signed_in, {Method::Post, "/v1/account/email", json::Value(body)});
    (void)cloud_send(signed_in, {Method::Delete, "/v1/devices/x", std::nullopt});
    auto log = server->log();
    ASSERT_EQ(log.size(), 4u);
    // The version is spelled out here, so this line has to change together with KELVO_VERSION.
    for (const auto& r : log) EXPECT_EQ(r.headers.at("user-agent"), "Kelvo/0.2.3");
    EXPECT_FALSE(log[0].headers.contains("authorization"));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(log[i].headers.at("authorization"), "Bearer tok-1");
    // A bodiless POST carries no content type; a body is compact JSON with sorted keys.
    EXPECT_FALSE(log[1].headers.contains("content-type"));
    EXPECT_EQ(log[1].body, "");
    EXPECT_EQ(log[2].headers.at("content-type"), "application/json");
    // libcurl can add an Expect header to a request with a body and then wait for an interim
    // answer before sending it; none may appear here.
    EXPECT_FALSE(log[2].headers.contains("expect"));
    EXPECT_EQ(log[2].body, R"({"auth_key":"A","email":"z@example.com"})");
    EXPECT_EQ(log[3].method, "DELETE");
    // None of these is safe to send twice: each takes a connection of its own.
    EXPECT_NE(log[1].connection, log[2].connection);
    EXPECT_NE(log[2].connection, log[3].connection);
}

TEST_F(CloudClientTest, RedirectsStayOnTheirServer) {
    auto anonymous = client();
    // Redirects one request for /v1/account to /v1/info on the same address. Reading the answer as
    // ServerInfo then proves that the second address was really fetched.
    server->script(307, "", 1, server->address() + "/v1/info");
    auto followed = cloud_call<ServerInfo>(anonymous, {Method::Get, "/v1/account", std::nullopt});
    ASSERT_TRUE(followed) << error_message(followed.error());
    auto c = client("tok-1");
    // Another host (localhost is another name for the same port): the token stays here.
    server->clear_log();
    server->script(302, "", 1, "https://localhost:" + std::to_string(server->port()) + "/v1/info");
    auto refused = cloud_send(c, {Method::Get, "/v1/account", std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_message(refused.error()), "cloud error: the server answered 302 Found");
    // The redirect target uses this server's own port, so a followed redirect would show up as a
    // second entry.
    EXPECT_EQ(server->log().size(), 1u);
    // Another scheme.
    server->script(301, "", 1, "http://127.0.0.1:" + std::to_string(server->port()) + "/v1/info");
    EXPECT_EQ(error_message(cloud_send(c, {Method::Get, "/v1/account", std::nullopt}).error()),
              "cloud error: the server answered 301 Moved Permanently");
    // A loop ends after ten.
    server->clear_log();
    // Twenty redirects are scripted, more than the client will follow, and each points back at the
    // path requested. The log ends at 11: the original request plus ten followed, and the eleventh
    // 307 is returned as the result.
    server->script(307, "", 20, server->address() + "/v1/account");
    EXPECT_EQ(error_message(cloud_send(c, {Method::Get, "/v1/account", std::nullopt}).error()),
              "cloud error: the server answered 307 Temporary Redirect");
    EXPECT_EQ(server->log().size(), 11u);
}

// Covers the two ways a certificate can fail to match: signed by an authority the client does not
// trust, and signed by the trusted one but for another host. Both count as Offline because no HTTP
// exchange took place.
TEST_F(CloudClientTest, CertificatesOfAnotherAuthorityOrHostAreOffline) {
    testing::TempDir other_dir{"kelvo-cloud-other"};
    auto other = CloudServer::start(other_dir.path());
    ASSERT_TRUE(other);
    // Our server's address, the other run's authority.
    auto c = client(std::nullopt, (*other)->ca_file());
    auto sent = cloud_send(c, {Method::Get, "/v1/info", std::nullopt});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), ErrorKind::Offline);

    testing::TempDir named_dir{"kelvo-cloud-named"};
    // The certificate names only elsewhere.example and leaves out the IP address, while the client
    // trusts its authority. The host check is therefore the only thing left to fail.
    auto named = CloudServer::start(named_dir.path(), {.dns_names = {"elsewhere.example"}, .ip_name = false});
    ASSERT_TRUE(named);
    auto d = cloud_client_new((*named)->address(), (*named)->ca_file(), std::nullopt);
    ASSERT_TRUE(d);
    auto wrong_host = cloud_send(*d, {Method::Get, "/v1/info", std::nullopt});
    ASSERT_FALSE(wrong_host);
    EXPECT_EQ(wrong_host.error().kind(), ErrorKind::Offline);
    // Only the prefix is compared, as the rest is the HTTP client's own description.
    EXPECT_TRUE(error_message(wrong_host.error()).starts_with("the cloud server could not be reached: "));
    // Zero requests served shows that the connection was given up before any request, and so any
    // header, was sent.
    EXPECT_EQ((*named)->requests_served(), 0u);
}

// The request after one whose answer came, on the same kept-alive connection,
// the server dropping it as `mode` says.
Result<std::string> send_after_another(CloudClient& c, const CloudRequest& request,
                                       testing::CloudServer& server, testing::CloseMode mode,
                                       bool and_repeat = false) {
    // Whatever the status: the answer came whole.
    if (!c.transfer({Method::Get, "/v1/info", std::nullopt}))
        return std::unexpected(Error::cloud("no first answer"));
    // Cleared after the warm-up request so that callers count only the sends of `request`. The
    // drop is armed after it too, or the warm-up would use it up.
    server.clear_log();
    server.close_once(mode, 0, and_repeat);
    return cloud_send(c, request);
}

TEST_F(CloudClientTest, ADroppedConnectionIsAnAnswerLostAndTheRequestIsNotSentAgain) {
    // Not safe to repeat: a POST not marked so.
    const CloudRequest once{Method::Post, "/v1/auth/prelogin",
                            json::Value(json::Object{{"email", json::Value("a@b.example")}})};
    // The three modes lose the answer at different points: before the request is read, after it is
    // carried out, and partway through the reply. The client can't tell the first two apart, so
    // they share one message; only Halfway reports an answer that was cut off.
    for (auto mode : {testing::CloseMode::BeforeReading, testing::CloseMode::AfterApplying,
                      testing::CloseMode::Halfway}) {
        auto c = client();
        // The connection is in use already, so libcurl would gladly resend.
        auto sent = send_after_another(c, once, *server, mode);
        ASSERT_FALSE(sent) << static_cast<int>(mode);
        // The server was reached: whatever it did, it is not told as unreachable.
        EXPECT_EQ(sent.error().kind(), ErrorKind::AnswerLost) << error_message(sent.error());
        EXPECT_EQ(error_message(sent.error()),
                  mode == testing::CloseMode::Halfway
                      ? "the cloud server was reached, but its answer was lost: the answer was cut off"
                      : "the cloud server was reached, but its answer was lost: the connection closed after "
                        "the request went out");
        // A single entry means no second copy was sent, neither by the client nor by libcurl on
        // its own.
        EXPECT_EQ(server->log().size(), 1u) << static_cast<int>(mode);
        // The client goes on with a fresh connection for its next request.
        EXPECT_TRUE(cloud_send(c, {Method::Get, "/v1/info", std::nullopt}));
    }
}

TEST_F(CloudClientTest, ARequestNotSafeToRepeatTakesAConnectionOfItsOwn) {
    // As behind a proxy with a short keep-alive: a kept connection is closed
    // when the next request comes on it, unanswered.
    server->set_after_answer(testing::AfterAnswer::Close);
    const json::Value email(json::Object{{"email", json::Value("a@b.example")}});
    CloudRequest prelogin{Method::Post, "/v1/auth/prelogin", email};
    // Marked repeatable so that it may use a connection that is kept; `login` is left unmarked and
    // has to open its own. Sent on the kept one, it would be closed unanswered and come back as
    // AnswerLost.
    prelogin.repeatable = true;
    const CloudRequest login{Method::Post, "/v1/auth/login", email};
    auto c = client();
    // Whatever the status: the answer came.
    ASSERT_TRUE(c.transfer(prelogin));
    auto answered = c.transfer(login);
    ASSERT_TRUE(answered) << error_message(answered.error());
    auto log = server->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].connection, log[1].connection);

    // On a fresh connection the answer can still be lost: carried out, then
    // closed unanswered. That says what it says on a reused one.
    server->clear_log();
    server->close_once(testing::CloseMode::AfterApplying);
    auto lost = c.transfer(login);
    ASSERT_FALSE(lost);
    EXPECT_EQ(error_message(lost.error()),
              "the cloud server was reached, but its answer was lost: the connection closed after the "
              "request went out");
    EXPECT_EQ(server->log().size(), 1u);
}

TEST_F(CloudClientTest, ARequestSafeToRepeatGoesOutOnceMoreOnAFreshConnection) {
    // The requests below need a signed-in device, since cloud_send succeeds only on a 2xx status.
    const auto device = server->add_device("me@example.com");
    CloudRequest open_room{Method::Post, "/v1/share", std::nullopt};
    open_room.repeatable = true;
    const CloudRequest list{Method::Get, "/v1/devices", std::nullopt};
    struct Case {
        std::string name;
        CloudRequest request;
        testing::CloseMode mode;
        // Drops the resent copy as well, to show that there is no third attempt.
        bool and_repeat;
        bool on_kept_connection;
        bool answered;
        // How many copies of the request the server should log, the warm-up request not counted.
        std::size_t sent;
    };
    using testing::CloseMode;
    // A resend needs a repeatable request, a kept connection and no byte of the answer yet. Half
    // an answer breaks the last condition and a client's first connection the second, so both stay
    // at one send. A repeat that is dropped too stops at two and fails.
    const std::vector<Case> cases = {
        {"a GET dropped unread", list, CloseMode::BeforeReading, false, true, true, 2},
        {"a GET carried out, its answer lost", list, CloseMode::AfterApplying, false, true, true, 2},
        {"a repeatable POST", open_room, CloseMode::BeforeReading, false, true, true, 2},
        {"a repeat dropped too", list, CloseMode::BeforeReading, true, true, false, 2},
        {"half an answer came", list, CloseMode::Halfway, false, true, false, 1},
        {"the first connection of the client", list, CloseMode::BeforeReading, false, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = client(device.token);
        // Without a warm-up request, the log must be cleared and the drop armed here, before the
        // only send. The other cases leave both to send_after_another.
        if (!c.on_kept_connection) {
            server->clear_log();
            server->close_once(c.mode);
        }
        auto sent = c.on_kept_connection ? send_after_another(fresh, c.request, *server, c.mode, c.and_repeat)
                                         : cloud_send(fresh, c.request);
        EXPECT_EQ(sent.has_value(), c.answered) << (sent ? *sent : error_message(sent.error()));
        if (!sent) {
            EXPECT_EQ(sent.error().kind(), ErrorKind::AnswerLost) << error_message(sent.error());
        }
        const auto log = server->log();
        ASSERT_EQ(log.size(), c.sent);
        if (log.size() == 2) {
            // The second copy must travel on a new connection, since the old one is dead, and
            // carry the same body as the first.
            EXPECT_NE(log[0].connection, log[1].connection);
            EXPECT_EQ(log[0].body, log[1].body);
        }
    }
}

}  // namespace
}  // namespace kelvo::cloud
