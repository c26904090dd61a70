/*
 * Pins the exact text of both error body forms: the free value with sorted keys, and the written
 * form in declaration order, nested and at the top.
 */
#include "core/json/error_body.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"

namespace kelvo::json {
namespace {

TEST(JsonErrorBody, ValueFormSortsItsKeys) {
    EXPECT_EQ(write_compact(error_body_to_json(Error::not_found("host"))),
              R"({"code":"not_found","detail":null,"message":"host not found"})");
    EXPECT_EQ(write_compact(error_body_to_json(Error::connect("refused"))),
              R"({"code":"connect","detail":"refused","message":"could not connect: refused"})");
    // An empty detail that is present prints as an empty string, not null.
    EXPECT_EQ(write_compact(error_body_to_json(Error::key_exists(""))),
              R"({"code":"key_exists","detail":"","message":"this key is already in the keychain as \"\""})");
}

TEST(JsonErrorBody, NestedFormKeepsDeclarationOrder) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("error");
    error_body_fields_write(error_body_of(Error::data(JsonError{"missing field `id`", 3, 14})), w);
    w.end_object();
    EXPECT_EQ(out,
              R"({"error":{"code":"data","message":"data error: missing field `id` at line 3 column 14",)"
              R"("detail":"missing field `id` at line 3 column 14"}})");

    std::string plain;
    // The same empty argument leaves this body without a detail, so null is written: the choice is
    // made in the body, not by the writer.
    error_body_fields_write(error_body_of(Error::vault_unavailable("")), plain);
    EXPECT_EQ(plain,
              R"({"code":"vault_unavailable","message":"the vault is not available: ","detail":null})");
}

}  // namespace
}  // namespace kelvo::json
