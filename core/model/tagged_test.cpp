/*
 * Feeds JSON texts through the key kind reader and compares one string per case: the kind's name
 * on success, the error text on failure. The cases cover both accepted forms and each way of being
 * refused.
 */
#include "core/model/tagged.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"

namespace kelvo::model {
namespace {

TEST(KeyKind, ReadFromTheArgumentValue) {
    struct Case {
        std::string_view json;
        std::string_view outcome;  // the kind's name, or the failure
    };
    for (const Case& c : std::initializer_list<Case>{
             {"\"rsa4096\"", "rsa4096"},
             {"{\"ecdsa_p256\":null}", "ecdsa_p256"},
             {"\"RSA4096\"",
              "unknown variant `RSA4096`, expected one of `ed25519`, `ecdsa_p256`, `ecdsa_p384`, `rsa4096`"},
             {"{\"rsa4096\":true}", "invalid type: boolean `true`, expected unit"},
             {"{}", "invalid value: map, expected map with a single key"},
             {"{\"ed25519\":null,\"rsa4096\":null}", "invalid value: map, expected map with a single key"},
             {"5", "invalid type: integer `5`, expected string or map"},
         }) {
        // The parse result is dereferenced unchecked, so each text in the table must be valid
        // JSON.
        auto kind = key_kind_from_value(*json::parse_value(c.json));
        std::string got =
            kind ? std::string(key_kind_names[static_cast<std::size_t>(*kind)]) : kind.error().text();
        EXPECT_EQ(got, c.outcome) << c.json;
    }
}

}  // namespace
}  // namespace kelvo::model
