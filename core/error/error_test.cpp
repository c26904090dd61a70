/*
 * Checks what an Error shows to its callers: the body of code, message and optional detail, the
 * debug text, and the way TRY passes an error on. The body cases are rows of a table, each an
 * Error beside the three parts expected from error_body_of, and one loop compares them. Another
 * test walks the kinds by number to check the codes themselves.
 */
#include "core/error/error.h"

#include <set>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

struct BodyCase {
    Error error;
    std::string_view code;
    std::string message;
    // Unset and empty are different results: connect("") must give an empty detail,
    // vault_unavailable("") none.
    std::optional<std::string> detail;
};

TEST(ErrorBody, EachKindHasItsCodeMessageAndDetail) {
    const BodyCase cases[] = {
        {Error::not_found("host"), "not_found", "host not found", std::nullopt},
        {Error::invalid("the group name is required"), "invalid", "the group name is required", std::nullopt},
        {Error::in_use("used by 2 hosts"), "in_use", "used by 2 hosts", std::nullopt},
        {Error::port_in_use(22), "port_in_use", "port 22 on this computer is in use", std::nullopt},
        {Error::key_exists("work"), "key_exists", "this key is already in the keychain as \"work\"", "work"},
        {Error::key_exists(""), "key_exists", "this key is already in the keychain as \"\"", ""},
        {Error::of(ErrorKind::VaultDecrypt), "vault_decrypt",
         "the vault could not be decrypted: wrong key or damaged file", std::nullopt},
        {Error::key_store("stored key has an unexpected length"), "key_store",
         "secure key storage error: stored key has an unexpected length",
         "stored key has an unexpected length"},
        {Error::vault_unavailable(""), "vault_unavailable", "the vault is not available: ", std::nullopt},
        {Error::vault_unavailable("gone"), "vault_unavailable", "the vault is not available: gone", "gone"},
        {Error::connect(""), "connect", "could not connect: ", ""},
        {Error::of(ErrorKind::Cancelled), "cancelled", "cancelled", std::nullopt},
        {Error::key(""), "key", "key error: ", ""},
        {Error::already_exists("a.txt"), "already_exists", "\"a.txt\" already exists", "a.txt"},
        {Error::too_large(123), "too_large", "the file is too large to edit (123 bytes)", std::nullopt},
        {Error::of(ErrorKind::KeyEncrypted), "key_encrypted", "the private key is protected by a passphrase",
         std::nullopt},
        {Error::io_errno(2), "io", "i/o error: No such file or directory (os error 2)",
         "No such file or directory (os error 2)"},
        {Error::io("transfer stopped"), "io", "i/o error: transfer stopped", "transfer stopped"},
        {Error::data({"expected value", 3, 14}), "data", "data error: expected value at line 3 column 14",
         "expected value at line 3 column 14"},
        {Error::data({"invalid type: null, expected struct Host", 0, 0}), "data",
         "data error: invalid type: null, expected struct Host", "invalid type: null, expected struct Host"},
        {Error::answer_lost("the connection closed"), "answer_lost",
         "the cloud server was reached, but its answer was lost: the connection closed",
         "the connection closed"},
        {Error::ssh("Socket error: disconnected"), "ssh", "ssh error: Socket error: disconnected",
         "Socket error: disconnected"},
    };
    for (const auto& c : cases) {
        // Adds the row's expected message to a failure, since the checks below stand on the same
        // lines for every row.
        SCOPED_TRACE(c.message);
        ErrorBody body = error_body_of(c.error);
        EXPECT_EQ(body.code, c.code);
        EXPECT_EQ(body.message, c.message);
        EXPECT_EQ(body.detail, c.detail);
    }
}

TEST(ErrorBody, CodesArePairwiseDifferentAndSnakeCase) {
    std::set<std::string_view> seen;
    // Relies on the kinds being numbered from 0 without gaps up to error_kind_count.
    for (int i = 0; i < error_kind_count; ++i) {
        auto code = error_code(static_cast<ErrorKind>(i));
        // insert gives false in second when the code is already in the set, so a failure names the
        // repeated code.
        EXPECT_TRUE(seen.insert(code).second) << code;
        for (char c : code) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << code;
    }
    // With all codes different the set is as large as the number of kinds, so adding a kind fails
    // here until this number is raised.
    EXPECT_EQ(seen.size(), 42u);
}

TEST(ErrorDebug, NamesKindAndPayload) {
    EXPECT_EQ(error_debug(Error::of(ErrorKind::Timeout)), "Timeout");
    EXPECT_EQ(error_debug(Error::not_found("host")), "NotFound(\"host\")");
    EXPECT_EQ(error_debug(Error::port_in_use(8080)), "PortInUse(8080)");
    EXPECT_EQ(error_debug(Error::invalid("say \"hi\"")), "Invalid(\"say \\\"hi\\\"\")");
    EXPECT_EQ(error_debug(Error::connect("refused"), true), "Connect(\n    \"refused\",\n)");
}

TEST(Try, PassesValuesAndReturnsErrors) {
    auto half = [](int n) -> Result<int> {
        if (n % 2) return std::unexpected(Error::invalid("odd"));
        return n / 2;
    };
    auto quarter = [&](int n) -> Result<int> {
        int h = TRY(half(n));
        return TRY(half(h));
    };
    // 8 halves to 4, then 4 to 2.
    EXPECT_EQ(quarter(8).value(), 2);
    // 6 halves to 3, which is odd: the second TRY returns that error from quarter in place of a
    // value.
    EXPECT_EQ(quarter(6).error().text(), "odd");
}

}  // namespace
}  // namespace kelvo
